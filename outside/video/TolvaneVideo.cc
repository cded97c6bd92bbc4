// TolvaneVideo.dll, the stand-in of the outside video module: the function block's five slots
// and the stand-in's test exports, all forwarded to the one VideoModule.
#include "common/Export.h"
#include "common/VideoModuleApi.h"
#include "outside/video/TolvaneVideoInspect.h"
#include "outside/video/VideoModule.h"

namespace {

using tolvane_video::VideoModule;

int32_t SetVideoCallbacks(const VideoModuleCallbacks* callbacks, void* owner) {
  return VideoModule::Instance().SetCallbacks(callbacks, owner);
}
int32_t CreateVideoProcessor(const VideoParams* params) {
  return VideoModule::Instance().Create(params);
}
int32_t Reconfigure(const VideoParams* params) {
  return VideoModule::Instance().Reconfigure(params);
}
int32_t GetEncodedFrame(EncodeRequest* request, uint8_t cursorHidden, int32_t* /*arg*/) {
  return VideoModule::Instance().GetEncodedFrame(request, cursorHidden);
}

int gHandle;

}  // namespace

TOLVANE_EXPORT void* InitSarvonVideo(VideoModuleApi* block) {
  if (!block || block->version != kVideoModuleVersion)
    return nullptr;
  if (!VideoModule::Instance().Init())
    return nullptr;
  block->SetVideoCallbacks = SetVideoCallbacks;
  block->CreateVideoProcessor = CreateVideoProcessor;
  block->Reconfigure = Reconfigure;
  block->Reserved = nullptr;
  block->GetEncodedFrame = GetEncodedFrame;
  return &gHandle;
}

TOLVANE_EXPORT void UninitSarvonVideo() {}

TOLVANE_EXPORT int32_t tolvane_video_fail(const char* call, int32_t result) {
  return VideoModule::Instance().Fail(call, result);
}
TOLVANE_EXPORT void tolvane_video_set_output(int32_t mode) {
  VideoModule::Instance().SetOutput(mode);
}
TOLVANE_EXPORT int32_t tolvane_video_raise_event(int32_t code, const char* text) {
  return VideoModule::Instance().RaiseEvent(code, text);
}
TOLVANE_EXPORT void tolvane_video_get_state(TolvaneVideoState* state) {
  VideoModule::Instance().GetState(state);
}
TOLVANE_EXPORT void tolvane_video_reset() {
  VideoModule::Instance().Reset();
}
