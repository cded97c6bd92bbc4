// The session's audio device for the WebRTC layer: a device that reports itself initialised,
// recording and playing from the start, with nothing to configure, whose one live path pushes each
// captured PCM frame of the audio library into the registered AudioTransport (the audio track's
// send pipeline). Nothing is played out.
//
// Threads: OnCapturedAudio runs on the audio library's capture thread; the device operations on
// the WebRTC layer's worker thread. The transport is registered by the WebRTC layer and called on
// the capture thread under lock_: once RegisterAudioCallback has returned, the transport it
// replaced is never called again, so its owner may destroy it. One module per session, reference
// counted.
#pragma once

#include <cstdint>

#include "platform/Mutex.h"
#include "rtc/AudioDeviceModule.h"
#include "rtc/ScopedRefptr.h"

namespace Sarvon {

class AudioCaptureModule : public webrtc::AudioDeviceModule {
 public:
  // A new module, initialised; null if its Init failed (it does not).
  static rtc::scoped_refptr<AudioCaptureModule> Create();

  // One frame of interleaved 16-bit stereo PCM: byteCount / 4 sample frames, delay 10 ms. A
  // count of 0 or less, or no registered transport, drops the frame.
  void OnCapturedAudio(int sampleRate, int byteCount, const void* data);

  int32_t RegisterAudioCallback(webrtc::AudioTransport* audioCallback) override;
  int32_t GetPlayoutUnderrunCount() const override { return -1; }
  // Every other operation reports success (0 or true) and leaves its output arguments alone.
  int32_t ActiveAudioLayer(AudioLayer*) const override { return 0; }
  int32_t Init() override { return 0; }
  int32_t Terminate() override { return 0; }
  bool Initialized() const override { return true; }
  int16_t PlayoutDevices() override { return 0; }
  int16_t RecordingDevices() override { return 0; }
  int32_t PlayoutDeviceName(uint16_t, char*, char*) override { return 0; }
  int32_t RecordingDeviceName(uint16_t, char*, char*) override { return 0; }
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

 protected:
  AudioCaptureModule() = default;
  ~AudioCaptureModule() override = default;

 private:
  platform::Mutex lock_;
  webrtc::AudioTransport* transport_ GUARDED_BY(lock_) = nullptr;
};

}  // namespace Sarvon
