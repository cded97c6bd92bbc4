// The stand-in video module's test exports, reached in the loaded TolvaneVideo.dll of the
// install folder (the same copy the VideoProcessor under test loads).
#pragma once

#include <string>

#include "outside/video/TolvaneVideoInspect.h"

namespace video_test {

// The install folder holding TolvaneVideo.dll.
std::string InstallFolder();

class StandInVideo {
 public:
  // Loads the module (kept loaded) and resolves its test exports; ok() tells whether all were
  // found.
  StandInVideo();
  bool ok() const { return reset_ && fail_ && output_ && raise_ && state_; }

  void Reset() const { reset_(); }
  void Fail(const char* call, int result) const { fail_(call, result); }
  void SetOutput(int mode) const { output_(mode); }
  int RaiseEvent(int code, const char* text) const { return raise_(code, text); }
  TolvaneVideoState State() const {
    TolvaneVideoState state{};
    state_(&state);
    return state;
  }

 private:
  TolvaneVideoResetFn reset_ = nullptr;
  TolvaneVideoFailFn fail_ = nullptr;
  TolvaneVideoSetOutputFn output_ = nullptr;
  TolvaneVideoRaiseEventFn raise_ = nullptr;
  TolvaneVideoGetStateFn state_ = nullptr;
};

}  // namespace video_test
