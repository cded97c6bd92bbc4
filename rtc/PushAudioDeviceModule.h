// An audio device module with no devices: it reports itself initialised, recording and playing
// from the start, every device operation succeeds (0 or true) and leaves its output arguments
// alone, and nothing is played out. Its one live path, Push, hands a block of PCM to the
// registered AudioTransport (the audio send path of the factory's connections). The server feeds
// it the audio library's captured frames; tests and benchmarks feed it their own.
//
// Threads: Push runs on the thread that captures (any thread); the device operations on the
// factory's thread. The transport is called under lock_: once RegisterAudioCallback has returned,
// the transport it replaced is never called again, so its owner may destroy it. Reference counted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "rtc/AudioDeviceModule.h"

namespace rtc {

class PushAudioDeviceModule : public webrtc::AudioDeviceModule {
 public:
  // One block of interleaved 16-bit PCM of `channels` channels at `rate`: bytes / (2 * channels)
  // sample frames (a partial frame at the end is left out), 10 ms of delay, handed on without a
  // copy. False, and the block dropped, without a transport or a whole sample frame; otherwise
  // whether the transport took it.
  bool Push(const void* pcm, size_t bytes, int channels, uint32_t rate) EXCLUDES(lock_);
  bool HasTransport() const EXCLUDES(lock_) {
    platform::MutexLock hold(&lock_);
    return transport_ != nullptr;
  }

  int32_t ActiveAudioLayer(AudioLayer*) const override { return 0; }
  int32_t RegisterAudioCallback(webrtc::AudioTransport* t) override {
    platform::MutexLock hold(&lock_);
    transport_ = t;
    return 0;
  }
  int32_t Init() override { return 0; }
  int32_t Terminate() override { return 0; }
  bool Initialized() const override { return true; }
  int16_t PlayoutDevices() override { return 0; }
  int16_t RecordingDevices() override { return 0; }
  int32_t PlayoutDeviceName(uint16_t,
                            char[webrtc::kAdmMaxDeviceNameSize],
                            char[webrtc::kAdmMaxGuidSize]) override {
    return 0;
  }
  int32_t RecordingDeviceName(uint16_t,
                              char[webrtc::kAdmMaxDeviceNameSize],
                              char[webrtc::kAdmMaxGuidSize]) override {
    return 0;
  }
  int32_t SetPlayoutDevice(uint16_t) override { return 0; }
  int32_t SetPlayoutDevice(WindowsDeviceType) override { return 0; }
  int32_t SetRecordingDevice(uint16_t) override { return 0; }
  int32_t SetRecordingDevice(WindowsDeviceType) override { return 0; }
  int32_t PlayoutIsAvailable(bool*) override { return 0; }
  int32_t InitPlayout() override { return 0; }
  bool PlayoutIsInitialized() const override { return true; }
  int32_t RecordingIsAvailable(bool*) override { return 0; }
  int32_t InitRecording() override { return 0; }
  bool RecordingIsInitialized() const override { return true; }
  int32_t StartPlayout() override { return 0; }
  int32_t StopPlayout() override { return 0; }
  bool Playing() const override { return true; }
  int32_t StartRecording() override { return 0; }
  int32_t StopRecording() override { return 0; }
  bool Recording() const override { return true; }
  int32_t InitSpeaker() override { return 0; }
  bool SpeakerIsInitialized() const override { return true; }
  int32_t InitMicrophone() override { return 0; }
  bool MicrophoneIsInitialized() const override { return true; }
  int32_t SpeakerVolumeIsAvailable(bool*) override { return 0; }
  int32_t SetSpeakerVolume(uint32_t) override { return 0; }
  int32_t SpeakerVolume(uint32_t*) const override { return 0; }
  int32_t MaxSpeakerVolume(uint32_t*) const override { return 0; }
  int32_t MinSpeakerVolume(uint32_t*) const override { return 0; }
  int32_t MicrophoneVolumeIsAvailable(bool*) override { return 0; }
  int32_t SetMicrophoneVolume(uint32_t) override { return 0; }
  int32_t MicrophoneVolume(uint32_t*) const override { return 0; }
  int32_t MaxMicrophoneVolume(uint32_t*) const override { return 0; }
  int32_t MinMicrophoneVolume(uint32_t*) const override { return 0; }
  int32_t SpeakerMuteIsAvailable(bool*) override { return 0; }
  int32_t SetSpeakerMute(bool) override { return 0; }
  int32_t SpeakerMute(bool*) const override { return 0; }
  int32_t MicrophoneMuteIsAvailable(bool*) override { return 0; }
  int32_t SetMicrophoneMute(bool) override { return 0; }
  int32_t MicrophoneMute(bool*) const override { return 0; }
  int32_t StereoPlayoutIsAvailable(bool*) const override { return 0; }
  int32_t SetStereoPlayout(bool) override { return 0; }
  int32_t StereoPlayout(bool*) const override { return 0; }
  int32_t StereoRecordingIsAvailable(bool*) const override { return 0; }
  int32_t SetStereoRecording(bool) override { return 0; }
  int32_t StereoRecording(bool*) const override { return 0; }
  int32_t PlayoutDelay(uint16_t*) const override { return 0; }
  bool BuiltInAECIsAvailable() const override { return true; }
  bool BuiltInAGCIsAvailable() const override { return true; }
  bool BuiltInNSIsAvailable() const override { return true; }
  int32_t EnableBuiltInAEC(bool) override { return 0; }
  int32_t EnableBuiltInAGC(bool) override { return 0; }
  int32_t EnableBuiltInNS(bool) override { return 0; }

 private:
  mutable platform::Mutex lock_;
  webrtc::AudioTransport* transport_ GUARDED_BY(lock_) = nullptr;
};

}  // namespace rtc
