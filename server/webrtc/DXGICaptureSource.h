// The clock of the server's video track: a thread that hands its sinks one pixel-less frame
// (TextureBuffer, the screen's size) per frame interval, so that the video send stream calls the
// encoder adapter, which pulls the real access unit from the video module, at the session's rate.
// No screen is captured here despite the name.
//
// Pacing: each frame is due at an absolute deadline on the monotonic clock, the previous one plus
// the interval (1,000,000,000 / fps nanoseconds), so late wake-ups do not add up to drift. After a
// stall of more than an interval one frame goes out at once and the missed ticks before it are
// dropped: no burst, and the schedule keeps its phase.
//
// Threads: the capture thread (Start to Stop) delivers frames to the sinks, under the
// broadcaster's lock. Start, Stop and SetFps may come from any thread (the main and signalling
// threads); controlLock_ orders Start and Stop, wakeLock_ guards the sleep so Stop wakes the
// thread at once. fps and interval are atomics read once per pass.
//
// Owner: DXGITrackSourceDevice. The VideoProcessor is not owned and must outlive this object.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/Mutex.h"
#include "rtc/VideoSource.h"
#include "server/webrtc/TextureBuffer.h"

namespace Sarvon {

class VideoProcessor;

class DXGICaptureSource : public rtc::VideoSourceInterface<webrtc::VideoFrame>,
                          public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  // Null for a size outside 1..16384 or fps outside 1..kMaxVideoFps. third: kept, not used (the
  // server passes 20). processor may be null: frame-rate changes then reach no module.
  static std::unique_ptr<DXGICaptureSource> Create(int width,
                                                   int height,
                                                   int third,
                                                   int fps,
                                                   VideoProcessor* processor);
  ~DXGICaptureSource() override;
  DXGICaptureSource(const DXGICaptureSource&) = delete;
  DXGICaptureSource& operator=(const DXGICaptureSource&) = delete;

  // Starts the capture thread; a second Start while running does nothing. False when the thread
  // cannot be started.
  bool Start();
  // Ends and joins the capture thread; nothing when not running.
  void Stop();
  bool running() const { return running_.load(); }
  // The next frame comes one new interval after the last one; the module is told the new rate.
  // A rate outside 1..kMaxVideoFps (VideoLimits.h) is refused and the old one kept: above it
  // the interval would reach 0 and the module could not encode at that rate anyway.
  void SetFps(int fps);
  int fps() const { return fps_.load(); }

  void AddOrUpdateSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink,
                       const rtc::VideoSinkWants& wants) override;
  void RemoveSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink) override;
  void OnFrame(const webrtc::VideoFrame& frame) override;

 private:
  DXGICaptureSource(int width, int height, int third, int fps, VideoProcessor* processor);
  void CaptureThread();
  bool CaptureFrame();
  void UpdateVideoAdapter();

  std::atomic<bool> running_{false};
  const int width_;
  const int height_;
  [[maybe_unused]] const int third_;  // see Create
  std::atomic<int> fps_;
  std::atomic<int64_t> intervalNs_;
  platform::Mutex controlLock_;  // orders Start and Stop
  std::thread thread_ GUARDED_BY(controlLock_);
  platform::Mutex wakeLock_;  // the capture thread sleeps on wake_ under it; guards no field
  std::condition_variable wake_;
  rtc::VideoBroadcaster broadcaster_;
  cricket::VideoAdapter adapter_;
  rtc::scoped_refptr<TextureBuffer> lastBuffer_;  // capture thread only
  VideoProcessor* const processor_;
};

}  // namespace Sarvon
