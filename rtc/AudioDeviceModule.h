// The audio device module, in libwebrtc's shape. The peer connection factory registers its
// AudioTransport with the module it is given (RegisterAudioCallback); every PCM block the
// module hands to RecordedDataIsAvailable goes to the audio track of each peer connection of that
// factory (appsrc, opusenc, rtpopuspay). Playout is never asked for. As libwebrtc's modules do
// once recording has stopped, a module makes no call into a transport after the
// RegisterAudioCallback that replaced it has returned (it waits for a call in progress): the
// factory destroys its transport right after.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtc/ScopedRefptr.h"

namespace webrtc {

// Lengths of the name and guid arrays that PlayoutDeviceName and RecordingDeviceName fill; array
// parameters decay to pointers, so the compiler does not check these sizes.
static const int kAdmMaxDeviceNameSize = 128;
static const int kAdmMaxGuidSize = 128;

// The sink a module pushes captured blocks into and pulls playout audio from. All three callbacks
// are pure, so every transport must also implement the playout pair. For example, 480 frames at
// 48000 Hz in stereo are 10 ms of audio with nBytesPerSample 4 (two 16-bit samples), 1920 bytes in
// all.
class AudioTransport {
 public:
  virtual ~AudioTransport() = default;
  // audioSamples holds nSamples sample frames of nBytesPerSample bytes each (16-bit samples,
  // nChannels interleaved). Returns 0, or -1 for a block that cannot be taken.
  virtual int32_t RecordedDataIsAvailable(const void* audioSamples,
                                          size_t nSamples,
                                          size_t nBytesPerSample,
                                          size_t nChannels,
                                          uint32_t samplesPerSec,
                                          uint32_t totalDelayMS,
                                          int32_t clockDrift,
                                          uint32_t currentMicLevel,
                                          bool keyPressed,
                                          uint32_t& newMicLevel) = 0;
  // Playout pull: nSamplesOut is a reference, so the transport reports back how many frames it
  // wrote into audioSamples.
  virtual int32_t NeedMorePlayData(size_t nSamples,
                                   size_t nBytesPerSample,
                                   size_t nChannels,
                                   uint32_t samplesPerSec,
                                   void* audioSamples,
                                   size_t& nSamplesOut,
                                   int64_t* elapsed_time_ms,
                                   int64_t* ntp_time_ms) = 0;
  // A second pull path that takes bits per sample rather than bytes per frame; it returns nothing,
  // so it cannot report failure.
  virtual void PullRenderData(int bits_per_sample,
                              int sample_rate,
                              size_t number_of_channels,
                              size_t number_of_frames,
                              void* audio_data,
                              int64_t* elapsed_time_ms,
                              int64_t* ntp_time_ms) = 0;
};

// Every method but GetPlayoutUnderrunCount is pure, so an implementation must supply the whole
// playout, volume, mute, stereo and built-in processing surface even if it only records.
class AudioDeviceModule : public rtc::RefCountInterface {
 public:
  // kPlatformDefaultAudio is fixed at 0 and the others count up from it, so kDummyAudio is 6;
  // ActiveAudioLayer writes one of these through its pointer.
  enum AudioLayer {
    kPlatformDefaultAudio = 0,
    kWindowsCoreAudio,
    kWindowsCoreAudio2,
    kLinuxAlsaAudio,
    kLinuxPulseAudio,
    kAndroidJavaAudio,
    kDummyAudio,
  };
  // Both values are negative, so no uint16_t index can equal them; passing an enumerator selects
  // the WindowsDeviceType overloads of SetPlayoutDevice and SetRecordingDevice.
  enum WindowsDeviceType { kDefaultCommunicationDevice = -1, kDefaultDevice = -2 };

  virtual int32_t ActiveAudioLayer(AudioLayer* audioLayer) const = 0;
  // The pointer is raw and carries no ownership, so the transport has to outlive its registration.
  virtual int32_t RegisterAudioCallback(AudioTransport* audioCallback) = 0;
  virtual int32_t Init() = 0;
  virtual int32_t Terminate() = 0;
  virtual bool Initialized() const = 0;
  virtual int16_t PlayoutDevices() = 0;
  virtual int16_t RecordingDevices() = 0;
  virtual int32_t PlayoutDeviceName(uint16_t index,
                                    char name[kAdmMaxDeviceNameSize],
                                    char guid[kAdmMaxGuidSize]) = 0;
  virtual int32_t RecordingDeviceName(uint16_t index,
                                      char name[kAdmMaxDeviceNameSize],
                                      char guid[kAdmMaxGuidSize]) = 0;
  virtual int32_t SetPlayoutDevice(uint16_t index) = 0;
  virtual int32_t SetPlayoutDevice(WindowsDeviceType device) = 0;
  virtual int32_t SetRecordingDevice(uint16_t index) = 0;
  virtual int32_t SetRecordingDevice(WindowsDeviceType device) = 0;
  virtual int32_t PlayoutIsAvailable(bool* available) = 0;
  virtual int32_t InitPlayout() = 0;
  virtual bool PlayoutIsInitialized() const = 0;
  virtual int32_t RecordingIsAvailable(bool* available) = 0;
  virtual int32_t InitRecording() = 0;
  virtual bool RecordingIsInitialized() const = 0;
  virtual int32_t StartPlayout() = 0;
  virtual int32_t StopPlayout() = 0;
  virtual bool Playing() const = 0;
  virtual int32_t StartRecording() = 0;
  virtual int32_t StopRecording() = 0;
  virtual bool Recording() const = 0;
  virtual int32_t InitSpeaker() = 0;
  virtual bool SpeakerIsInitialized() const = 0;
  virtual int32_t InitMicrophone() = 0;
  virtual bool MicrophoneIsInitialized() const = 0;
  virtual int32_t SpeakerVolumeIsAvailable(bool* available) = 0;
  virtual int32_t SetSpeakerVolume(uint32_t volume) = 0;
  virtual int32_t SpeakerVolume(uint32_t* volume) const = 0;
  virtual int32_t MaxSpeakerVolume(uint32_t* maxVolume) const = 0;
  virtual int32_t MinSpeakerVolume(uint32_t* minVolume) const = 0;
  virtual int32_t MicrophoneVolumeIsAvailable(bool* available) = 0;
  virtual int32_t SetMicrophoneVolume(uint32_t volume) = 0;
  virtual int32_t MicrophoneVolume(uint32_t* volume) const = 0;
  virtual int32_t MaxMicrophoneVolume(uint32_t* maxVolume) const = 0;
  virtual int32_t MinMicrophoneVolume(uint32_t* minVolume) const = 0;
  virtual int32_t SpeakerMuteIsAvailable(bool* available) = 0;
  virtual int32_t SetSpeakerMute(bool enable) = 0;
  virtual int32_t SpeakerMute(bool* enabled) const = 0;
  virtual int32_t MicrophoneMuteIsAvailable(bool* available) = 0;
  virtual int32_t SetMicrophoneMute(bool enable) = 0;
  virtual int32_t MicrophoneMute(bool* enabled) const = 0;
  virtual int32_t StereoPlayoutIsAvailable(bool* available) const = 0;
  virtual int32_t SetStereoPlayout(bool enable) = 0;
  virtual int32_t StereoPlayout(bool* enabled) const = 0;
  virtual int32_t StereoRecordingIsAvailable(bool* available) const = 0;
  virtual int32_t SetStereoRecording(bool enable) = 0;
  virtual int32_t StereoRecording(bool* enabled) const = 0;
  virtual int32_t PlayoutDelay(uint16_t* delayMS) const = 0;
  virtual bool BuiltInAECIsAvailable() const = 0;
  virtual bool BuiltInAGCIsAvailable() const = 0;
  virtual bool BuiltInNSIsAvailable() const = 0;
  virtual int32_t EnableBuiltInAEC(bool enable) = 0;
  virtual int32_t EnableBuiltInAGC(bool enable) = 0;
  virtual int32_t EnableBuiltInNS(bool enable) = 0;
  // The only method with a body: it gives -1 unless a module overrides it.
  virtual int32_t GetPlayoutUnderrunCount() const { return -1; }

 protected:
  // Protected, so code outside the hierarchy cannot delete a module through this type; its
  // lifetime is left to the reference count held by scoped_refptr.
  ~AudioDeviceModule() override = default;
};

}  // namespace webrtc
