// Media tracks and sources, in libwebrtc's shape.
#pragma once

#include <optional>
#include <string>

#include "rtc/ScopedRefptr.h"
#include "rtc/VideoSource.h"

namespace cricket {

enum MediaType { MEDIA_TYPE_AUDIO, MEDIA_TYPE_VIDEO, MEDIA_TYPE_DATA, MEDIA_TYPE_UNSUPPORTED };

// Audio processing options of an audio source; kept for the shape, not applied (the audio is
// the machine's own output, sent as it is).
struct AudioOptions {
  std::optional<bool> echo_cancellation;
  std::optional<bool> auto_gain_control;
  std::optional<bool> noise_suppression;
  std::optional<bool> highpass_filter;
};

}  // namespace cricket

namespace webrtc {

class MediaSourceInterface : public rtc::RefCountInterface {
 public:
  enum SourceState { kInitializing, kLive, kEnded, kMuted };
  virtual SourceState state() const = 0;
  virtual bool remote() const = 0;
};

class AudioSourceInterface : public MediaSourceInterface {
 public:
  virtual const cricket::AudioOptions options() const = 0;
};

class VideoTrackSourceInterface : public MediaSourceInterface,
                                  public rtc::VideoSourceInterface<VideoFrame> {
 public:
  virtual bool is_screencast() const = 0;
  virtual std::optional<bool> needs_denoising() const = 0;
};

class MediaStreamTrackInterface : public rtc::RefCountInterface {
 public:
  enum TrackState { kLive, kEnded };
  static const char kAudioKind[];
  static const char kVideoKind[];
  virtual std::string kind() const = 0;
  virtual std::string id() const = 0;
  virtual bool enabled() const = 0;
  virtual bool set_enabled(bool enable) = 0;
  virtual TrackState state() const = 0;
};

class AudioTrackInterface : public MediaStreamTrackInterface {
 public:
  virtual AudioSourceInterface* GetSource() const = 0;
};

class VideoTrackInterface : public MediaStreamTrackInterface {
 public:
  virtual VideoTrackSourceInterface* GetSource() const = 0;
};

}  // namespace webrtc
