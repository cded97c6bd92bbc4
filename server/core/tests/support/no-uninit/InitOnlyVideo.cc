// A video module that exports InitSarvonVideo but not UninitSarvonVideo: the server must refuse
// it even though it never calls UninitSarvonVideo.
#include "common/Export.h"
#include "common/VideoModuleApi.h"

TOLVANE_EXPORT void* InitSarvonVideo(VideoModuleApi* block) {
  static int handle;
  return block ? &handle : nullptr;
}
