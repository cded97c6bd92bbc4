// Audio codec factories, mixer and processing, in libwebrtc's shape. The GStreamer send path
// always encodes Opus (opusenc); these objects only select that default.
#pragma once

#include "rtc/ScopedRefptr.h"

namespace webrtc {

class AudioEncoderFactory : public rtc::RefCountInterface {};
class AudioDecoderFactory : public rtc::RefCountInterface {};
class AudioMixer : public rtc::RefCountInterface {};
class AudioProcessing : public rtc::RefCountInterface {};
class AudioFrameProcessor {
 public:
  virtual ~AudioFrameProcessor() = default;
};

rtc::scoped_refptr<AudioEncoderFactory> CreateBuiltinAudioEncoderFactory();
rtc::scoped_refptr<AudioDecoderFactory> CreateBuiltinAudioDecoderFactory();

}  // namespace webrtc
