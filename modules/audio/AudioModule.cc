/*
 * Puts a sound-card capture and an optional Opus encoder behind a control API and an observer.
 * Configure creates the capture on first use and stores the configuration and format code under
 * the capture's lock. When Opus is chosen it also makes an encoder. Each captured frame reaches
 * CaptureData, which hands PCM straight to the observer or encodes it first. controlLock_
 * serializes the control calls, observerLock_ guards the callbacks, and throttled events go
 * through events_.
 */
#include "modules/audio/AudioModule.h"

#include <cstring>
#include <utility>

namespace {

// Codes whose throttle entries a new observer registration resets.
const std::vector<int>& KnownEventCodes() {
  // SetObserver forgets throttle entries only for these codes. Any code missing here keeps
  // whatever throttle state it had when the observer changes.
  static const std::vector<int> codes = {20001, 20002, 20003, 21001, 21002, 21003,
                                         21004, 22001, 22002, 22003, 22004, 23001,
                                         23002, 23003, 24001, 24002, 24003};
  return codes;
}

// Equal means all five capture fields match. ResetCollector then keeps a running capture instead
// of rebuilding it.
bool SameConfig(const AudioCaptureConfig& a, const AudioCaptureConfig& b) {
  return a.encode_type == b.encode_type && a.channels == b.channels &&
         a.sample_rate == b.sample_rate && a.bits_per_sample == b.bits_per_sample &&
         a.frame_samples == b.frame_samples;
}

}  // namespace

AudioModule::AudioModule(DeviceFactory deviceFactory, common::EventThrottle::Clock clock)
    : deviceFactory_(std::move(deviceFactory)), events_(std::move(clock)) {}

AudioModule::~AudioModule() {
  Uninit();
}

int AudioModule::ChooseFormatCode(const AudioCaptureConfig& config) {
  // Only 48 kHz stereo gets the 32-bit or 8-bit codes. For example, 44100 Hz stereo at 32 bits
  // maps to kSampleFormat16Bit.
  if (config.sample_rate != 48000)
    return kSampleFormat16Bit;
  if (config.channels == 2 && config.bits_per_sample == 32)
    return kSampleFormat32Bit;
  if (config.channels == 2 && config.bits_per_sample == 8)
    return kSampleFormat8Bit;
  return kSampleFormat16Bit;
}

void AudioModule::SetObserver(const AudioModuleCallbacks* callbacks, void* user) {
  {
    platform::MutexLock guard(&observerLock_);
    callbacks_ = callbacks;
    user_ = user;
    // Function and user are set together under observerLock_, so ReportUnthrottled and CaptureData
    // always read a matching pair.
    eventFunction_ = callbacks != nullptr ? callbacks->OnAudioEvent : nullptr;
    events_.SetEventFunction(eventFunction_, user);
  }
  events_.Forget(KnownEventCodes());
}

void AudioModule::ReportUnthrottled(int code, const char* text) {
  common::EventThrottle::EventFunction function;
  void* user;
  {
    platform::MutexLock guard(&observerLock_);
    // The handler is called after the lock is released, so it runs without observerLock_ held.
    function = eventFunction_;
    user = user_;
  }
  if (function != nullptr)
    function(code, text, user);
}

bool AudioModule::AcceptFrameSize(const AudioCaptureConfig& config) {
  // The carry buffer holds one tenth of a second at the configured rate; a frame of 0 or less
  // would never be cut.
  if (config.frame_samples > 0 && config.sample_rate > 0 &&
      config.frame_samples <= config.sample_rate / 10)
    return true;
  // At 48000 Hz the limit is 4800 samples, so 4801 or 0 ends here. A sample rate below 10 admits
  // no frame size at all.
  events_.Report(kAudioEventFrameSize, "frame size error! %d", config.frame_samples);
  return false;
}

int AudioModule::Configure(const AudioCaptureConfig* config) {
  if (config == nullptr)
    return -1;
  platform::MutexLock guard(&controlLock_);
  return ConfigureLocked(*config);
}

int AudioModule::ConfigureLocked(const AudioCaptureConfig& config) {
  if (!AcceptFrameSize(config))
    return -1;
  // The capture is made once and kept across reconfigurations, and only DestroyCapture removes it.
  // Its sink calls back into this module, which the destructor's Uninit covers.
  if (!capture_) {
    capture_ = std::make_unique<zq::CoreAudioCaptureSoundCard>(deviceFactory_(), &events_);
    capture_->SetFrameSink([this](const uint8_t* frame, int length, int sampleBits) {
      CaptureData(frame, length, sampleBits);
    });
  }
  // Everything the capture thread reads changes under its lock.
  platform::MutexLock captureLock(&capture_->CaptureLock());
  config_ = config;
  formatCode_ = ChooseFormatCode(config);
  const zq::FormatWish wish{config.sample_rate, config.channels};
  // PCM needs no encoder. An encoder left from an earlier Opus configuration stays, but
  // CaptureData does not use it for PCM.
  if (config.encode_type == kAudioEncodePcm) {
    capture_->SetFrameFormatLocked(formatCode_, config.frame_samples, wish);
    return 0;
  }
  if (config.encode_type != kAudioEncodeOpus) {
    // The refused type stays stored, so frames are dropped until a good configuration arrives.
    if (config.encode_type == kAudioEncodeAac)
      events_.Report(kAudioEventEncodeType, "encode type error! not support aac!");
    else
      events_.Report(kAudioEventEncodeType, "encode type error! %d", config.encode_type);
    return -1;
  }
  capture_->SetFrameFormatLocked(formatCode_, config.frame_samples, wish);
  // An encoder made for another rate or channel count would mislabel every packet.
  if (encoder_ && encoder_->HasEncoder() && encoder_->sampleRate() == config.sample_rate &&
      encoder_->channels() == config.channels)
    return 0;
  encoder_ = std::make_unique<zq::OpusCodecPCM>(&events_);
  // If HasEncoder reports false after this, the next Opus configuration builds a fresh encoder
  // instead of keeping this one.
  encoder_->CreateEncoder(config.sample_rate, config.bits_per_sample, config.channels);
  return 0;
}

int AudioModule::StartAudioCapture() {
  platform::MutexLock guard(&controlLock_);
  if (!capture_) {
    ReportUnthrottled(kAudioEventNoCapture, "SarvonAudio - StartAudioCapture - audio is nullpter!");
    return -1;
  }
  // The sink is installed again on each start, so frames go to CaptureData whatever sink the
  // capture held before.
  capture_->SetFrameSink([this](const uint8_t* frame, int length, int sampleBits) {
    CaptureData(frame, length, sampleBits);
  });
  // A failed open was reported and released; the next start tries again.
  if (!capture_->IsOpen() && !capture_->OpenCaptureDevice())
    return -1;
  // An already open device is not reopened. The result is 0 only when the device is open and Start
  // succeeds.
  return capture_->Start() ? 0 : -1;
}

int AudioModule::PauseAudioCapture() {
  platform::MutexLock guard(&controlLock_);
  if (!capture_) {
    ReportUnthrottled(kAudioEventNoCapture, "SarvonAudio - PauseAudioCapture - audio is nullpter!");
    return -1;
  }
  capture_->Pause();
  return 0;
}

void AudioModule::StopAudioCapture() {
  platform::MutexLock guard(&controlLock_);
  if (!capture_) {
    ReportUnthrottled(kAudioEventNoCapture, "SarvonAudio - StopAudioCapture - audio is nullpter!");
    return;
  }
  // Stop only pauses, like PauseAudioCapture. The capture is released only by ResetCollector with
  // a changed configuration or by Uninit.
  capture_->Pause();
}

int AudioModule::ResetCollector(const AudioCaptureConfig* config) {
  if (config == nullptr)
    return -1;
  platform::MutexLock guard(&controlLock_);
  // The reset is reported through the throttle on every call, before any check, even when nothing
  // changes.
  events_.Report(kAudioEventResetCollector, "reset collector!");
  // Without a capture, the configuration is applied even if it equals the stored one.
  if (capture_ && SameConfig(*config, config_))
    return 0;
  // A refused frame size leaves the running capture as it is.
  if (!AcceptFrameSize(*config))
    return -1;
  // The capture and encoder are rebuilt from the new configuration. The method returns 0 here
  // whatever ConfigureLocked returns, for example for a refused encode type.
  DestroyCapture();
  ConfigureLocked(*config);
  return 0;
}

void AudioModule::DestroyCapture() {
  // The capture thread is joined before the encoder goes, so no frame meets a deleted encoder.
  capture_.reset();
  encoder_.reset();
}

void AudioModule::Uninit() {
  platform::MutexLock guard(&controlLock_);
  // Calling this again, as the destructor does, is harmless because resetting empty pointers does
  // nothing.
  DestroyCapture();
}

void AudioModule::SetVoiceDevice(const char* name) {
  platform::MutexLock guard(&controlLock_);
  voiceDevice_ = name != nullptr ? name : "";
}

void AudioModule::CaptureData(const uint8_t* frame, int length, int sampleBits) {
  const AudioModuleCallbacks* callbacks;
  void* user;
  {
    // Callbacks and user are copied as one pair, so a concurrent SetObserver cannot split them.
    platform::MutexLock guard(&observerLock_);
    callbacks = callbacks_;
    user = user_;
  }
  if (callbacks == nullptr || callbacks->OnAudioData == nullptr)
    return;
  if (config_.encode_type == kAudioEncodePcm) {
    callbacks->OnAudioData(formatCode_, config_.sample_rate, length, frame, user);
    return;
  }
  // Frames are dropped for any other type, including a refused one that Configure stored, and when
  // no encoder exists.
  if (config_.encode_type != kAudioEncodeOpus || !encoder_)
    return;
  // A frame the encoder rejects yields no packet. packet_ is reused for every frame, so the
  // observer must copy the data during the call.
  if (!encoder_->EncodeFrame(frame, length, sampleBits, &packet_))
    return;
  callbacks->OnAudioData(formatCode_, config_.sample_rate, static_cast<int>(packet_.size()),
                         packet_.data(), user);
}
