// GStreamer start-up for the WebRTC layer, and the small helpers its classes share.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/ThreadMessageQueue.h"

namespace rtc {
namespace gst {

class GstRuntime {
 public:
  // Initialises GStreamer once per process and checks that every element the layer builds with
  // exists. It starts no thread of the SCTP stack: the first peer connection holds that up
  // (rtc/gst/SctpStackHold.h). False (with the missing element logged once) when one is missing.
  static bool EnsureInitialized();
  // Monotonic milliseconds.
  static int64_t NowMs();
};

// Posts tasks to the signalling thread's queue. A task that cannot be posted (the thread has
// ended) is destroyed unrun.
class SignalingPoster {
 public:
  explicit SignalingPoster(platform::ThreadId thread) : thread_(thread) {}
  platform::ThreadId thread() const { return thread_; }
  bool IsCurrent() const { return platform::GetCurrentThreadId() == thread_; }
  bool Post(std::function<void()> task) const;

 private:
  platform::ThreadId thread_;
};

}  // namespace gst
}  // namespace rtc
