// The audio transport a peer connection factory hands to its audio device module.
#pragma once

#include <vector>

#include "platform/Mutex.h"
#include "rtc/AudioDeviceModule.h"

namespace rtc {
namespace gst {

class AudioSendStream;

// The audio transport the factory hands to its device module, owned by the factory, which
// unregisters it before destroying it (see rtc/AudioDeviceModule.h). Blocks come on the module's
// capture thread; streams are added and removed by their connections on any thread.
class AudioHub : public webrtc::AudioTransport {
 public:
  void Add(AudioSendStream* stream);
  void Remove(AudioSendStream* stream);

  int32_t RecordedDataIsAvailable(const void* audioSamples,
                                  size_t nSamples,
                                  size_t nBytesPerSample,
                                  size_t nChannels,
                                  uint32_t samplesPerSec,
                                  uint32_t totalDelayMS,
                                  int32_t clockDrift,
                                  uint32_t currentMicLevel,
                                  bool keyPressed,
                                  uint32_t& newMicLevel) override;
  int32_t NeedMorePlayData(size_t nSamples,
                           size_t nBytesPerSample,
                           size_t nChannels,
                           uint32_t samplesPerSec,
                           void* audioSamples,
                           size_t& nSamplesOut,
                           int64_t* elapsed_time_ms,
                           int64_t* ntp_time_ms) override;
  void PullRenderData(int bits_per_sample,
                      int sample_rate,
                      size_t number_of_channels,
                      size_t number_of_frames,
                      void* audio_data,
                      int64_t* elapsed_time_ms,
                      int64_t* ntp_time_ms) override;

 private:
  platform::Mutex lock_;
  std::vector<AudioSendStream*> streams_ GUARDED_BY(lock_);
};

}  // namespace gst
}  // namespace rtc
