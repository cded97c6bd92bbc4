// The audio send path of one peer connection: 16-bit PCM blocks from the audio device module go
// appsrc -> audioconvert -> audioresample -> opusenc -> rtpopuspay -> webrtcbin.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Mutex.h"

typedef struct _GstElement GstElement;

namespace rtc {
namespace gst {

class AudioSendStream {
 public:
  // Builds the branch in the pipeline, linked to a new send-only transceiver of webrtcbin that
  // offers Opus, and the stream on it. Null with *error set when an element is missing or the
  // branch cannot be linked.
  static std::unique_ptr<AudioSendStream> Create(GstElement* pipeline,
                                                 GstElement* webrtcbin,
                                                 std::string* error);

  // appsrc: the branch's source element (a reference is taken).
  explicit AudioSendStream(GstElement* appsrc);
  ~AudioSendStream();
  AudioSendStream(const AudioSendStream&) = delete;
  AudioSendStream& operator=(const AudioSendStream&) = delete;

  // Blocks are sent only while the transport is up.
  void SetActive(bool active) { active_ = active; }
  // Copies one block of interleaved 16-bit samples. False when it is not taken.
  bool Push(const void* samples, size_t frames, size_t channels, uint32_t rate);
  uint64_t pushed() const { return pushed_.load(); }

 private:
  GstElement* appsrc_;
  platform::Mutex lock_;
  size_t channels_ GUARDED_BY(lock_) = 0;
  uint32_t rate_ GUARDED_BY(lock_) = 0;
  std::atomic<bool> active_{false};
  std::atomic<uint64_t> pushed_{0};
};

}  // namespace gst
}  // namespace rtc
