/*
 * Keeps a list of sinks, each with its wants, behind one mutex, and forwards every frame or
 * discard notice to each sink in registration order. wants() merges the whole list into one set of
 * limits.
 */
#include "rtc/VideoSource.h"

#include <algorithm>

namespace rtc {

void VideoBroadcaster::AddOrUpdateSink(VideoSinkInterface<webrtc::VideoFrame>* sink,
                                       const VideoSinkWants& wants) {
  platform::MutexLock hold(&lock_);
  for (auto& entry : sinks_) {
    // A sink already listed only gets its wants replaced, so each sink appears once.
    if (entry.first == sink) {
      entry.second = wants;
      return;
    }
  }
  sinks_.emplace_back(sink, wants);
}

void VideoBroadcaster::RemoveSink(VideoSinkInterface<webrtc::VideoFrame>* sink) {
  platform::MutexLock hold(&lock_);
  sinks_.erase(std::remove_if(sinks_.begin(), sinks_.end(),
                              [sink](const auto& e) { return e.first == sink; }),
               sinks_.end());
}

// The lock is held during delivery so that a sink removed by RemoveSink gets no later frame.
void VideoBroadcaster::OnFrame(const webrtc::VideoFrame& frame) {
  platform::MutexLock hold(&lock_);
  for (auto& entry : sinks_)
    entry.first->OnFrame(frame);
}

void VideoBroadcaster::OnDiscardedFrame() {
  platform::MutexLock hold(&lock_);
  for (auto& entry : sinks_)
    entry.first->OnDiscardedFrame();
}

VideoSinkWants VideoBroadcaster::wants() const {
  platform::MutexLock hold(&lock_);
  // With no sinks the defaults come back unchanged: the largest limits and no target.
  VideoSinkWants combined;
  for (const auto& entry : sinks_) {
    const VideoSinkWants& w = entry.second;
    combined.rotation_applied = combined.rotation_applied || w.rotation_applied;
    combined.max_pixel_count = std::min(combined.max_pixel_count, w.max_pixel_count);
    combined.max_framerate_fps = std::min(combined.max_framerate_fps, w.max_framerate_fps);
    // The target is the smallest among sinks that set one; e.g. unset and 230400 merge to 230400.
    // black_frames and resolution_alignment keep their defaults.
    if (w.target_pixel_count) {
      combined.target_pixel_count =
          combined.target_pixel_count
              ? std::min(*combined.target_pixel_count, *w.target_pixel_count)
              : *w.target_pixel_count;
    }
  }
  return combined;
}

bool VideoBroadcaster::frame_wanted() const {
  platform::MutexLock hold(&lock_);
  // True whenever any sink is registered, whatever its wants.
  return !sinks_.empty();
}

}  // namespace rtc
