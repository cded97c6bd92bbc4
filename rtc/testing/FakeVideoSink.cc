/*
 * Counts the frames delivered to the sink and keeps a copy of the newest, under a lock, since
 * frames can arrive on another thread such as PacedVideoSource's worker.
 */
#include "rtc/testing/FakeVideoSink.h"

namespace rtc {
namespace test {

void FakeVideoSink::OnFrame(const webrtc::VideoFrame& frame) {
  platform::MutexLock hold(&lock_);
  ++frames_;
  last_ = frame;
}

int FakeVideoSink::frames() const {
  platform::MutexLock hold(&lock_);
  return frames_;
}

std::optional<webrtc::VideoFrame> FakeVideoSink::last() const {
  platform::MutexLock hold(&lock_);
  return last_;
}

}  // namespace test
}  // namespace rtc
