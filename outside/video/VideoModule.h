// The stand-in video module's state behind its exports: the parameters, the picture source (the
// X desktop when a display is reachable, else the test pattern), the H.264 encoder, the
// registered callbacks, and the test controls (forced results, output mode, counters).
//
// Every call may come from any thread; one lock serialises them. Events are raised without it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/VideoModuleApi.h"
#include "outside/video/PictureSource.h"
#include "outside/video/TolvaneVideoInspect.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "rtc/testing/media/OpenH264Stream.h"

namespace tolvane_video {

class VideoModule {
 public:
  static VideoModule& Instance();

  // The export calls.
  bool Init() EXCLUDES(lock_);
  int32_t SetCallbacks(const VideoModuleCallbacks* callbacks, void* owner) EXCLUDES(lock_);
  int32_t Create(const VideoParams* params) EXCLUDES(lock_);
  int32_t Reconfigure(const VideoParams* params) EXCLUDES(lock_);
  int32_t GetEncodedFrame(EncodeRequest* request, uint8_t cursorHidden) EXCLUDES(lock_);

  // The test controls.
  int32_t Fail(const char* call, int32_t result) EXCLUDES(lock_);
  void SetOutput(int32_t mode) EXCLUDES(lock_);
  int32_t RaiseEvent(int32_t code, const char* text) EXCLUDES(lock_);
  void GetState(TolvaneVideoState* state) EXCLUDES(lock_);
  void Reset() EXCLUDES(lock_);

 private:
  VideoModule() = default;
  int32_t ForcedLocked(const char* call) const REQUIRES(lock_);
  int32_t ApplyLocked(const VideoParams& params, bool create) REQUIRES(lock_);
  bool FillPictureLocked() REQUIRES(lock_);

  platform::Mutex lock_;
  VideoModuleCallbacks callbacks_ GUARDED_BY(lock_) = {};
  void* owner_ GUARDED_BY(lock_) = nullptr;
  bool hasCallbacks_ GUARDED_BY(lock_) = false;
  bool created_ GUARDED_BY(lock_) = false;
  VideoParams current_ GUARDED_BY(lock_) = {};
  TolvaneVideoState state_ GUARDED_BY(lock_) = {};
  std::map<std::string, int32_t> forced_ GUARDED_BY(lock_);
  int32_t output_ GUARDED_BY(lock_) = kTolvaneVideoOutputNormal;
  std::unique_ptr<PictureSource> screen_ GUARDED_BY(lock_);
  std::unique_ptr<PictureSource> pattern_ GUARDED_BY(lock_);
  std::vector<uint8_t> picture_ GUARDED_BY(lock_);
  rtc::test::OpenH264Stream stream_ GUARDED_BY(lock_);
  int64_t frameIndex_ GUARDED_BY(lock_) = 0;
};

// Whether params are ones the module can encode.
bool ValidParams(const VideoParams& params);

}  // namespace tolvane_video
