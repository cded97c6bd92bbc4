// The stand-in video module's state behind its exports: the parameters, the picture source (the
// X desktop when a display is reachable, else the test pattern), the H.264 encoder, the
// registered callbacks, and the test controls (forced results, output mode, counters).
//
// Every call may come from any thread; one lock serialises them. Events are raised without it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/VideoModuleApi.h"
#include "outside/video/PictureSource.h"
#include "outside/video/TolvaneVideoInspect.h"
#include "rtc/testing/media/OpenH264Stream.h"

namespace tolvane_video {

class VideoModule {
 public:
  static VideoModule& Instance();

  // The export calls.
  bool Init();
  int32_t SetCallbacks(const VideoModuleCallbacks* callbacks, void* owner);
  int32_t Create(const VideoParams* params);
  int32_t Reconfigure(const VideoParams* params);
  int32_t GetEncodedFrame(EncodeRequest* request, uint8_t cursorHidden);

  // The test controls.
  int32_t Fail(const char* call, int32_t result);
  void SetOutput(int32_t mode);
  int32_t RaiseEvent(int32_t code, const char* text);
  void GetState(TolvaneVideoState* state);
  void Reset();

 private:
  VideoModule() = default;
  int32_t ForcedLocked(const char* call) const;
  int32_t ApplyLocked(const VideoParams& params, bool create);
  bool FillPictureLocked();

  std::mutex lock_;
  VideoModuleCallbacks callbacks_{};
  void* owner_ = nullptr;
  bool hasCallbacks_ = false;
  bool created_ = false;
  VideoParams current_{};
  TolvaneVideoState state_{};
  std::map<std::string, int32_t> forced_;
  int32_t output_ = kTolvaneVideoOutputNormal;
  std::unique_ptr<PictureSource> screen_;
  std::unique_ptr<PictureSource> pattern_;
  std::vector<uint8_t> picture_;
  rtc::test::OpenH264Stream stream_;
  int64_t frameIndex_ = 0;
};

// Whether params are ones the module can encode.
bool ValidParams(const VideoParams& params);

}  // namespace tolvane_video
