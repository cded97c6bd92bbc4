#include "rtc/testing/FakeVideoSink.h"

namespace rtc {
namespace test {

void FakeVideoSink::OnFrame(const webrtc::VideoFrame& frame) {
  std::lock_guard<std::mutex> hold(lock_);
  ++frames_;
  last_ = frame;
}

int FakeVideoSink::frames() const {
  std::lock_guard<std::mutex> hold(lock_);
  return frames_;
}

std::optional<webrtc::VideoFrame> FakeVideoSink::last() const {
  std::lock_guard<std::mutex> hold(lock_);
  return last_;
}

}  // namespace test
}  // namespace rtc
