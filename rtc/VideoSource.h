// Video sinks and sources, in libwebrtc's shape, and the broadcaster that fans frames out.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "platform/Mutex.h"
#include "rtc/VideoFrame.h"

namespace rtc {

template <typename VideoFrameT>
class VideoSinkInterface {
 public:
  virtual ~VideoSinkInterface() = default;
  virtual void OnFrame(const VideoFrameT& frame) = 0;
  virtual void OnDiscardedFrame() {}
};

struct VideoSinkWants {
  bool rotation_applied = false;
  bool black_frames = false;
  int max_pixel_count = 0x7fffffff;
  std::optional<int> target_pixel_count;
  int max_framerate_fps = 0x7fffffff;
  int resolution_alignment = 1;
};

template <typename VideoFrameT>
class VideoSourceInterface {
 public:
  virtual ~VideoSourceInterface() = default;
  virtual void AddOrUpdateSink(VideoSinkInterface<VideoFrameT>* sink,
                               const VideoSinkWants& wants) = 0;
  virtual void RemoveSink(VideoSinkInterface<VideoFrameT>* sink) = 0;
};

// Hands every frame to each registered sink. Safe to use from several threads.
class VideoBroadcaster : public VideoSourceInterface<webrtc::VideoFrame>,
                         public VideoSinkInterface<webrtc::VideoFrame> {
 public:
  void AddOrUpdateSink(VideoSinkInterface<webrtc::VideoFrame>* sink,
                       const VideoSinkWants& wants) override;
  void RemoveSink(VideoSinkInterface<webrtc::VideoFrame>* sink) override;
  void OnFrame(const webrtc::VideoFrame& frame) override;
  void OnDiscardedFrame() override;
  // The combined wants of all sinks (smallest limits).
  VideoSinkWants wants() const;
  bool frame_wanted() const;

 private:
  mutable platform::Mutex lock_;
  std::vector<std::pair<VideoSinkInterface<webrtc::VideoFrame>*, VideoSinkWants>> sinks_
      GUARDED_BY(lock_);
};

}  // namespace rtc

namespace cricket {

// Keeps the sinks' wants. Frames are never scaled here: they always go out at full size.
class VideoAdapter {
 public:
  void OnSinkWants(const rtc::VideoSinkWants& wants) {
    platform::MutexLock hold(&lock_);
    wants_ = wants;
  }
  rtc::VideoSinkWants wants() const {
    platform::MutexLock hold(&lock_);
    return wants_;
  }

 private:
  mutable platform::Mutex lock_;
  rtc::VideoSinkWants wants_ GUARDED_BY(lock_);
};

}  // namespace cricket
