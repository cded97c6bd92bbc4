/*
 * Drives frame delivery for the video track. Create checks size and rate, and Start spawns
 * CaptureThread under controlLock_. The thread repeatedly builds a TextureBuffer frame, hands it
 * to the broadcaster's sinks and sleeps on wake_ until the next absolute deadline. Stop clears
 * running_ under wakeLock_, wakes the thread and joins it. SetFps changes the interval read at the
 * next pass.
 */
#include "server/webrtc/DXGICaptureSource.h"

#include <system_error>

#include "server/core/VideoLimits.h"
#include "server/core/VideoProcessor.h"

namespace Sarvon {
namespace {

int64_t IntervalNs(int fps) {
  // fps is range-checked before every call, so the divisor is never zero; 60 fps gives 16,666,666
  // ns.
  return 1000000000 / fps;
}

}  // namespace

std::unique_ptr<DXGICaptureSource> DXGICaptureSource::Create(int width,
                                                             int height,
                                                             int third,
                                                             int fps,
                                                             VideoProcessor* processor) {
  if (width < 1 || height < 1 || width > VideoProcessor::kMaxSide ||
      height > VideoProcessor::kMaxSide || !VideoFpsInRange(fps))
    return nullptr;
  return std::unique_ptr<DXGICaptureSource>(
      new DXGICaptureSource(width, height, third, fps, processor));
}

DXGICaptureSource::DXGICaptureSource(int width,
                                     int height,
                                     int third,
                                     int fps,
                                     VideoProcessor* processor)
    : width_(width),
      height_(height),
      third_(third),
      fps_(fps),
      intervalNs_(IntervalNs(fps)),
      processor_(processor) {}

DXGICaptureSource::~DXGICaptureSource() {
  Stop();
}

bool DXGICaptureSource::Start() {
  platform::MutexLock control(&controlLock_);
  if (running_.exchange(true))
    return true;
  try {
    thread_ = std::thread(&DXGICaptureSource::CaptureThread, this);
  } catch (const std::system_error&) {
    // Cleared again so a later Start can retry.
    running_ = false;
    return false;
  }
  return true;
}

void DXGICaptureSource::Stop() {
  platform::MutexLock control(&controlLock_);
  {
    platform::MutexLock hold(&wakeLock_);
    // Clearing the flag under wakeLock_ means the thread either sees it before sleeping or is
    // already waiting and gets the notify, so no wake-up is lost.
    if (!running_.exchange(false))
      return;
  }
  wake_.notify_all();
  if (thread_.joinable())
    thread_.join();
}

void DXGICaptureSource::SetFps(int fps) {
  if (!VideoFpsInRange(fps))
    return;
  fps_ = fps;
  intervalNs_ = IntervalNs(fps);
  if (processor_)
    processor_->SetFps(fps);
}

void DXGICaptureSource::CaptureThread() {
  using Clock = std::chrono::steady_clock;
  Clock::time_point next = Clock::now();
  platform::MutexLock hold(&wakeLock_);
  while (running_) {
    // The lock is released while sinks run, so Stop is not held up by frame delivery.
    hold.Unlock();
    CaptureFrame();
    hold.Lock();
    const auto interval = std::chrono::nanoseconds(intervalNs_.load());
    next += interval;
    // Late by a whole interval or more (a stalled machine): the ticks missed before the last one
    // are dropped, the last is delivered at once, and the schedule keeps its phase.
    const Clock::duration behind = Clock::now() - next;
    // Example at 16 ms: 40 ms behind gives 40 / 16 = 2, so next moves 32 ms forward. It is then
    // still 8 ms in the past, the wait returns at once, and the following deadline lands 8 ms from
    // now.
    if (behind >= interval)
      next += (behind / interval) * interval;
    hold.WaitUntil(&wake_, next, [this] { return !running_; });
  }
}

bool DXGICaptureSource::CaptureFrame() {
  // A fresh buffer per frame; if it cannot be made, this tick delivers nothing and the loop keeps
  // its schedule.
  lastBuffer_ = TextureBuffer::Create(nullptr, width_, height_);
  if (!lastBuffer_)
    return false;
  OnFrame(webrtc::VideoFrame::Builder()
              .set_video_frame_buffer(lastBuffer_)
              .set_timestamp_rtp(0)
              .set_timestamp_ms(0)
              .set_rotation(webrtc::kVideoRotation_0)
              .build());
  return true;
}

void DXGICaptureSource::OnFrame(const webrtc::VideoFrame& frame) {
  broadcaster_.OnFrame(frame);
}

void DXGICaptureSource::AddOrUpdateSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink,
                                        const rtc::VideoSinkWants& wants) {
  broadcaster_.AddOrUpdateSink(sink, wants);
  UpdateVideoAdapter();
}

void DXGICaptureSource::RemoveSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink) {
  broadcaster_.RemoveSink(sink);
  UpdateVideoAdapter();
}

// The adapter keeps the sinks' wants; frames are never scaled (they carry no pixels).
void DXGICaptureSource::UpdateVideoAdapter() {
  adapter_.OnSinkWants(broadcaster_.wants());
}

}  // namespace Sarvon
