// The exports of TolvaneAudio.dll and the one module state per process behind them.
#include <memory>

#include "common/AudioModuleApi.h"
#include "common/Export.h"
#include "modules/audio/AudioModule.h"
#include "modules/audio/PulseLoopbackDevice.h"
#include "platform/Clock.h"

namespace {

// Each export reaches the same AudioModule through this function-local static, which is built on
// the first call. Its two factories give it a PulseLoopbackDevice for capture and
// platform::TickCount as the millisecond clock.
AudioModule& Module() {
  static AudioModule module([] { return std::make_unique<zq::PulseLoopbackDevice>(); },
                            [] { return platform::TickCount(); });
  return module;
}

// The handle handed to the caller: the address of a module static.
int moduleHandle = 0;

// These wrappers only forward to the shared module. Their addresses are what InitSarvonAudio
// writes into the caller's function block.
int Configure(const AudioCaptureConfig* config) {
  return Module().Configure(config);
}
void SetObserver(const AudioModuleCallbacks* callbacks, void* user) {
  Module().SetObserver(callbacks, user);
}
int StartAudioCapture() {
  return Module().StartAudioCapture();
}
int PauseAudioCapture() {
  return Module().PauseAudioCapture();
}
int ResetCollector(const AudioCaptureConfig* config) {
  return Module().ResetCollector(config);
}
void StopAudioCapture() {
  Module().StopAudioCapture();
}
void PlayAudio(uint32_t a, uint32_t b, uint32_t c, uint32_t d, int e, const void* data) {
  Module().PlayAudio(a, b, c, d, e, data);
}
void SetVoiceDevice(const char* name) {
  Module().SetVoiceDevice(name);
}

}  // namespace

// A null block returns nullptr before anything is built. Otherwise Module() is called first, so
// the module exists before any function pointer is handed out. Every call returns the same
// address.
TOLVANE_EXPORT void* InitSarvonAudio(AudioModuleApi* block) {
  if (block == nullptr)
    return nullptr;
  Module();
  block->Configure = &Configure;
  block->SetObserver = &SetObserver;
  block->StartAudioCapture = &StartAudioCapture;
  block->PauseAudioCapture = &PauseAudioCapture;
  block->ResetCollector = &ResetCollector;
  block->StopAudioCapture = &StopAudioCapture;
  block->PlayAudio = &PlayAudio;
  block->SetVoiceDevice = &SetVoiceDevice;
  return &moduleHandle;
}

// If nothing was initialised before, Module() builds the module here just to uninitialise it. The
// static object itself stays alive until the process exits.
TOLVANE_EXPORT void UninitSarvonAudio() {
  Module().Uninit();
}
