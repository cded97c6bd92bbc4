/*
 * Feeds captured PCM frames into the WebRTC layer's registered AudioTransport.
 * RegisterAudioCallback and OnCapturedAudio share lock_, so a transport swap waits for any frame
 * in flight.
 */
#include "server/SarvonServer/AudioCaptureModule.h"

namespace Sarvon {

rtc::scoped_refptr<AudioCaptureModule> AudioCaptureModule::Create() {
  rtc::scoped_refptr<AudioCaptureModule> module = rtc::make_ref_counted<AudioCaptureModule>();
  if (module->Init() != 0)
    return nullptr;
  return module;
}

int32_t AudioCaptureModule::RegisterAudioCallback(webrtc::AudioTransport* audioCallback) {
  platform::MutexLock hold(&lock_);  // waits for a frame being handed over
  transport_ = audioCallback;
  return 0;
}

void AudioCaptureModule::OnCapturedAudio(int sampleRate, int byteCount, const void* data) {
  if (byteCount <= 0)
    return;
  platform::MutexLock hold(&lock_);
  if (!transport_)
    return;
  uint32_t newMicLevel = 0;
  // Each sample frame is four bytes (two 16-bit channels), so a 1920-byte frame at 48000 Hz gives
  // 480 sample frames, which is 10 ms. An odd remainder is dropped, and the returned mic level is
  // ignored.
  transport_->RecordedDataIsAvailable(data, static_cast<size_t>(byteCount) / 4, 4, 2,
                                      static_cast<uint32_t>(sampleRate), 10, 0, 0, false,
                                      newMicLevel);
}

}  // namespace Sarvon
