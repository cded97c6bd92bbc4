// A video track source for tests: a thread that hands its sinks one pixel-less native frame
// every 1000/fps ms, as the server's frame-pacing source does.
#pragma once

#include <atomic>
#include <condition_variable>
#include <thread>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "rtc/VideoSource.h"
#include "rtc/VideoTrackSource.h"

namespace rtc {
namespace test {

class PacedVideoSource : public webrtc::VideoTrackSource {
 public:
  PacedVideoSource(int width, int height, int fps);
  ~PacedVideoSource() override;
  void Start() EXCLUDES(lock_);
  void Stop() EXCLUDES(lock_);
  int frames() const { return frames_.load(); }

 protected:
  rtc::VideoSourceInterface<webrtc::VideoFrame>* source() override { return &broadcaster_; }

 private:
  void Run() EXCLUDES(lock_);

  int width_, height_, fps_;
  rtc::VideoBroadcaster broadcaster_;
  // The thread waits on wake_ with it.
  platform::Mutex lock_;
  std::condition_variable wake_;
  std::thread thread_ GUARDED_BY(lock_);
  bool running_ GUARDED_BY(lock_) = false;
  std::atomic<int> frames_{0};
};

}  // namespace test
}  // namespace rtc
