/*
 * Runs a worker thread that broadcasts one pixel-less native frame per interval to every sink of
 * the track source until it is stopped. Start and Stop change running_ under the lock. The worker
 * sleeps on wake_ until its next deadline, and the notify in Stop ends that wait early.
 */
#include "rtc/testing/PacedVideoSource.h"

#include <chrono>

namespace rtc {
namespace test {
namespace {

// A native buffer without pixels: the encoder makes the picture itself.
class NativeBuffer : public webrtc::VideoFrameBuffer {
 public:
  NativeBuffer(int w, int h) : w_(w), h_(h) {}
  Type type() const override { return Type::kNative; }
  int width() const override { return w_; }
  int height() const override { return h_; }
  // There are no pixels to convert, so there is no I420 view.
  rtc::scoped_refptr<webrtc::I420BufferInterface> ToI420() override { return nullptr; }

 private:
  int w_, h_;
};

}  // namespace

PacedVideoSource::PacedVideoSource(int width, int height, int fps)
    : webrtc::VideoTrackSource(false), width_(width), height_(height), fps_(fps) {}

PacedVideoSource::~PacedVideoSource() {
  Stop();
}

void PacedVideoSource::Start() {
  platform::MutexLock hold(&lock_);
  if (running_)
    return;
  running_ = true;
  thread_ = std::thread(&PacedVideoSource::Run, this);
}

void PacedVideoSource::Stop() {
  // The thread is swapped out under the lock and joined after the lock is released, because Run
  // takes the lock on every loop and would block on it forever.
  std::thread thread;
  {
    platform::MutexLock hold(&lock_);
    running_ = false;
    thread.swap(thread_);
  }
  wake_.notify_all();
  if (thread.joinable())
    thread.join();
}

void PacedVideoSource::Run() {
  // For example, 30 fps gives 33333 microseconds; fps must be above zero.
  const auto interval = std::chrono::microseconds(1000000 / fps_);
  // Deadlines step from the start time rather than from each wake-up, so one slow delivery does
  // not shift the later frames.
  auto next = std::chrono::steady_clock::now();
  uint32_t rtp = 0;
  platform::MutexLock hold(&lock_);
  while (running_) {
    // Delivery runs without the lock, so sinks never hold it and Stop can clear running_
    // meanwhile.
    hold.Unlock();
    auto buffer = rtc::make_ref_counted<NativeBuffer>(width_, height_);
    broadcaster_.OnFrame(webrtc::VideoFrame::Builder()
                             .set_video_frame_buffer(buffer)
                             .set_timestamp_rtp(rtp)
                             .set_timestamp_ms(0)
                             .build());
    // Advances on a 90 kHz clock: at 30 fps, each frame adds 3000.
    rtp += 90000 / fps_;
    ++frames_;
    hold.Lock();
    next += interval;
    // Returns at the deadline, or earlier once running_ is false.
    hold.WaitUntil(&wake_, next, [this]() REQUIRES(lock_) { return !running_; });
  }
}

}  // namespace test
}  // namespace rtc
