// Frames delivered by the audio capture wrapper, on the audio library's capture thread.
#pragma once

#include <cstdint>

namespace Sarvon {

class AudioCaptureObserver {
 public:
  // One frame: raw PCM or one Opus packet, as the audio configuration says. The bytes are valid
  // only during the call.
  virtual void OnAudioFrame(int sampleRate, int length, const uint8_t* data) = 0;

 protected:
  ~AudioCaptureObserver() = default;
};

}  // namespace Sarvon
