/*
 * Loads the audio library, hands it a callback table with this wrapper as the user pointer, and
 * forwards the capture controls to the function block the library fills. Create returns a wrapper
 * only when Load succeeded. Each forwarding call returns -1, or does nothing, when the library
 * left that entry empty. The static callbacks recover the wrapper from the user pointer and pass
 * frames to the observer and events to the report thread.
 */
#include "server/core/AudioCapture.h"

#include <cstdio>

#include "common/Utility.h"
#include "platform/LastError.h"
#include "server/core/ReportMessages.h"

namespace Sarvon {

std::unique_ptr<AudioCapture> AudioCapture::Create(const AudioCaptureConfig& config) {
  std::unique_ptr<AudioCapture> capture(new AudioCapture(config));
  if (!capture->Load())
    return nullptr;
  return capture;
}

bool AudioCapture::Load() {
  // Its capture thread runs on after the first capture: the library is never unloaded.
  const LibraryLoad load =
      entries_.Load(GetModuleDirA() + "TolvaneAudio.dll", "InitSarvonAudio", "UninitSarvonAudio");
  if (load == LibraryLoad::kNotLoaded)
    printf("can not load TolvaneAudio.dll :%u \n", platform::GetLastError());
  // Only kLoaded goes on; any other outcome fails, and only kNotLoaded writes the console line.
  if (load != LibraryLoad::kLoaded)
    return false;
  callbacks_.OnLog = &AudioCapture::OnLog;
  callbacks_.OnAudioData = &AudioCapture::OnAudioData;
  callbacks_.OnAudioEvent = &AudioCapture::OnAudioEvent;
  // Version 0 is put into the block before init, which fills in the entries.
  api_.version = 0;
  handle_ = entries_.init(&api_);
  if (!handle_ || !api_.SetObserver)
    return false;
  api_.SetObserver(&callbacks_, this);
  // Configure is skipped when the library leaves it empty, and Load still succeeds.
  if (api_.Configure)
    api_.Configure(&config_);
  return true;
}

int AudioCapture::Start() {
  return api_.StartAudioCapture ? api_.StartAudioCapture() : -1;
}

int AudioCapture::Stop() {
  return api_.PauseAudioCapture ? api_.PauseAudioCapture() : -1;
}

int AudioCapture::Reset(const AudioCaptureConfig& config) {
  // The library works on a copy, and config_ changes only on result 0, so config() keeps showing
  // the previous configuration after a refused reset.
  AudioCaptureConfig next = config;
  int result = api_.ResetCollector ? api_.ResetCollector(&next) : -1;
  if (result == 0)
    config_ = next;
  return result;
}

void AudioCapture::PlayAudio(uint32_t a,
                             uint32_t b,
                             uint32_t c,
                             uint32_t d,
                             int length,
                             const void* data) {
  if (api_.PlayAudio)
    api_.PlayAudio(a, b, c, d, length, data);
}

void AudioCapture::SetVoiceDevice(const std::string& name) {
  if (api_.SetVoiceDevice)
    api_.SetVoiceDevice(name.c_str());
}

void AudioCapture::OnLog(const char* text, void*) {
  printf("log:%s \n", text ? text : "");
}

void AudioCapture::OnAudioData(int, int sampleRate, int length, const uint8_t* data, void* user) {
  if (!data) {
    printf("recv empty audio %d \n", length);
    return;
  }
  AudioCapture* self = static_cast<AudioCapture*>(user);
  // observer_ is atomic because SetObserver runs on the caller's thread while frames arrive on the
  // capture thread; with a null observer the frame is dropped.
  if (AudioCaptureObserver* observer = self ? self->observer_.load() : nullptr)
    observer->OnAudioFrame(sampleRate, length, data);
}

void AudioCapture::OnAudioEvent(int code, const char* text, void* user) {
  printf("[%d]%s \n", code, text ? text : "");
  // Every audio event, whatever its code, is posted as WM_AUDIO_ERROR with the code as its value.
  if (user)
    PostReport(static_cast<AudioCapture*>(user)->reportThreadId_, ReportMessage::WM_AUDIO_ERROR,
               code);
}

}  // namespace Sarvon
