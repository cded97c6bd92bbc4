// The audio library's state and control operations: configuration, the capture object and the
// encoder object, the caller's callbacks and the event throttle. One per process in the shipped
// library; the tests make their own with a scripted device and a fake clock.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/AudioModuleApi.h"
#include "common/EventThrottle.h"
#include "modules/audio/CoreAudioCaptureSoundCard.h"
#include "modules/audio/LoopbackDevice.h"
#include "modules/audio/OpusCodecPCM.h"
#include "platform/Mutex.h"

class AudioModule {
 public:
  using DeviceFactory = std::function<std::unique_ptr<zq::LoopbackDevice>()>;

  AudioModule(DeviceFactory deviceFactory, common::EventThrottle::Clock clock);
  ~AudioModule();

  AudioModule(const AudioModule&) = delete;
  AudioModule& operator=(const AudioModule&) = delete;

  int Configure(const AudioCaptureConfig* config);
  void SetObserver(const AudioModuleCallbacks* callbacks, void* user);
  int StartAudioCapture();
  int PauseAudioCapture();
  int ResetCollector(const AudioCaptureConfig* config);
  void StopAudioCapture();
  void PlayAudio(uint32_t, uint32_t, uint32_t, uint32_t, int, const void*) {}
  void SetVoiceDevice(const char* name);
  // UninitSarvonAudio: destroys the capture object and the encoder; the callbacks stay.
  void Uninit();

  // The SampleFormatCode for a configuration.
  static int ChooseFormatCode(const AudioCaptureConfig& config);

 private:
  // Configure with the control lock held.
  int ConfigureLocked(const AudioCaptureConfig& config) REQUIRES(controlLock_);
  // False, with event 20003, for a frame size the carry buffer cannot hold.
  bool AcceptFrameSize(const AudioCaptureConfig& config);
  // Code-0 events go to the event function directly, unthrottled.
  void ReportUnthrottled(int code, const char* text);
  // The frame sink, on the capture thread under the capture lock.
  void CaptureData(const uint8_t* frame, int length, int sampleBits);
  void DestroyCapture() REQUIRES(controlLock_);

  DeviceFactory deviceFactory_;
  common::EventThrottle events_;

  platform::Mutex
      controlLock_;  // serialises the control operations; the capture thread never takes it

  // Read by the capture thread; written under the capture lock while a capture object exists.
  AudioCaptureConfig config_{};
  int formatCode_ = 1;
  std::unique_ptr<zq::OpusCodecPCM> encoder_;
  std::vector<uint8_t> packet_;

  std::unique_ptr<zq::CoreAudioCaptureSoundCard> capture_ GUARDED_BY(controlLock_);

  platform::Mutex observerLock_;
  const AudioModuleCallbacks* callbacks_ GUARDED_BY(observerLock_) = nullptr;
  void* user_ GUARDED_BY(observerLock_) = nullptr;
  common::EventThrottle::EventFunction eventFunction_ GUARDED_BY(observerLock_) = nullptr;

  std::string voiceDevice_ GUARDED_BY(controlLock_);
};
