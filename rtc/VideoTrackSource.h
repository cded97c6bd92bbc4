// Base of a video track source, in libwebrtc's shape: a subclass gives its frame source through
// source(); sinks are added to that source.
#pragma once

#include <atomic>
#include <optional>

#include "rtc/MediaStream.h"

namespace webrtc {

class VideoTrackSource : public VideoTrackSourceInterface {
 public:
  explicit VideoTrackSource(bool remote) : remote_(remote) {}

  SourceState state() const override { return state_.load(); }
  bool remote() const override { return remote_; }
  bool is_screencast() const override { return false; }
  std::optional<bool> needs_denoising() const override { return std::nullopt; }

  void AddOrUpdateSink(rtc::VideoSinkInterface<VideoFrame>* sink,
                       const rtc::VideoSinkWants& wants) override {
    if (auto* s = source())
      s->AddOrUpdateSink(sink, wants);
  }
  void RemoveSink(rtc::VideoSinkInterface<VideoFrame>* sink) override {
    if (auto* s = source())
      s->RemoveSink(sink);
  }

 protected:
  void SetState(SourceState state) { state_.store(state); }
  virtual rtc::VideoSourceInterface<VideoFrame>* source() = 0;

 private:
  std::atomic<SourceState> state_{kLive};
  const bool remote_;
};

}  // namespace webrtc
