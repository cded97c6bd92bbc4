// A sink that records the frames a video track's source hands to the send path.
#pragma once

#include <optional>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "rtc/VideoSource.h"

namespace rtc {
namespace test {

class FakeVideoSink : public VideoSinkInterface<webrtc::VideoFrame> {
 public:
  void OnFrame(const webrtc::VideoFrame& frame) override;
  int frames() const EXCLUDES(lock_);
  std::optional<webrtc::VideoFrame> last() const EXCLUDES(lock_);

 private:
  mutable platform::Mutex lock_;
  int frames_ GUARDED_BY(lock_) = 0;
  std::optional<webrtc::VideoFrame> last_ GUARDED_BY(lock_);
};

}  // namespace test
}  // namespace rtc
