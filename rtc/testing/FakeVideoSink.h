// A sink that records the frames a video track's source hands to the send path.
#pragma once

#include <mutex>
#include <optional>

#include "rtc/VideoSource.h"

namespace rtc {
namespace test {

class FakeVideoSink : public VideoSinkInterface<webrtc::VideoFrame> {
 public:
  void OnFrame(const webrtc::VideoFrame& frame) override;
  int frames() const;
  std::optional<webrtc::VideoFrame> last() const;

 private:
  mutable std::mutex lock_;
  int frames_ = 0;
  std::optional<webrtc::VideoFrame> last_;
};

}  // namespace test
}  // namespace rtc
