// The server's binding of TolvaneAudio.dll: loads it from the program's folder, keeps its function
// block and the callback table it is given (both live as long as this wrapper, which lives as long
// as the Conductor), and forwards the streaming conductors' calls. Delivered frames go to the
// AudioCaptureObserver, audio events to the report thread (1125).
//
// Threads: the callbacks run on the audio library's capture thread; the forwarding calls on the
// caller's thread. The library stays loaded for the life of the process.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "common/AudioModuleApi.h"
#include "platform/ThreadMessageQueue.h"
#include "server/core/AudioCaptureObserver.h"
#include "server/core/LibraryEntries.h"

namespace Sarvon {

class AudioCapture {
 public:
  // Null when the library, one of its exports or its handle is missing.
  static std::unique_ptr<AudioCapture> Create(const AudioCaptureConfig& config);

  void SetObserver(AudioCaptureObserver* observer) { observer_ = observer; }
  void SetReportThread(platform::ThreadId thread) { reportThreadId_ = thread; }
  int Start();
  // Pauses: the server never stops capture when a client goes.
  int Stop();
  // Reconfigures; the wrapper keeps the new configuration only when the library takes it.
  int Reset(const AudioCaptureConfig& config);
  void PlayAudio(uint32_t a, uint32_t b, uint32_t c, uint32_t d, int length, const void* data);
  void SetVoiceDevice(const std::string& name);
  AudioCaptureConfig config() const { return config_; }

 private:
  explicit AudioCapture(const AudioCaptureConfig& config) : config_(config) {}
  bool Load();
  static void OnLog(const char* text, void* user);
  static void OnAudioData(int formatCode,
                          int sampleRate,
                          int length,
                          const uint8_t* data,
                          void* user);
  static void OnAudioEvent(int code, const char* text, void* user);

  AudioCaptureConfig config_;
  // Its Uninit is required, never called.
  LibraryEntries<InitSarvonAudioFn, UninitSarvonAudioFn> entries_;
  std::atomic<AudioCaptureObserver*> observer_{nullptr};
  AudioModuleApi api_{};
  void* handle_ = nullptr;
  AudioModuleCallbacks callbacks_{};
  std::atomic<platform::ThreadId> reportThreadId_{0};
};

}  // namespace Sarvon
