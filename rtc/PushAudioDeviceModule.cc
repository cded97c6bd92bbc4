/*
 * Push checks the block, then hands it to the registered transport while the lock is held.
 */
#include "rtc/PushAudioDeviceModule.h"

namespace rtc {

bool PushAudioDeviceModule::Push(const void* pcm, size_t bytes, int channels, uint32_t rate) {
  platform::MutexLock hold(&lock_);
  webrtc::AudioTransport* t = transport_;
  if (!t || channels <= 0)
    return false;
  // Each sample is 2 bytes, so stereo needs 4 bytes per frame, and 1922 bytes give 480 frames.
  const size_t frameBytes = static_cast<size_t>(channels) * 2;
  if (bytes < frameBytes)
    return false;
  uint32_t level = 0;
  return t->RecordedDataIsAvailable(pcm, bytes / frameBytes, frameBytes,
                                    static_cast<size_t>(channels), rate, 10, 0, 0, false,
                                    level) == 0;
}

}  // namespace rtc
