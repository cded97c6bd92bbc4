// Posts an object's observer calls to the signalling thread until the object closes. A posted
// task holds the poster's flag, never the object: a task that never runs (its thread has ended)
// leaves nothing behind, the object never waits for the signalling thread to go, and it is never
// released on the thread of one of its own signal handlers. Copies share the flag, so a pending
// webrtcbin operation can carry one.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "rtc/gst/GstRuntime.h"

namespace rtc {
namespace gst {

class ClosablePoster {
 public:
  explicit ClosablePoster(const SignalingPoster& poster);

  // Any thread. Nothing is posted once closed, and a task posted before does not run after.
  void Post(std::function<void()> task) const;
  // Any thread; for good.
  void Close() { open_->store(false); }
  bool closed() const { return !open_->load(); }

 private:
  SignalingPoster poster_;
  std::shared_ptr<std::atomic<bool>> open_;
};

}  // namespace gst
}  // namespace rtc
