/*
 * Resolves the test exports of the TolvaneVideo.dll in the install folder, so a test can reset,
 * fail, drive and inspect the same module copy that VideoProcessor loads.
 */
#include "server/core/tests/support/StandInVideo.h"

#include "platform/Module.h"

namespace video_test {

std::string InstallFolder() {
  return TOLVANE_BIN_DIR;
}

StandInVideo::StandInVideo() {
  platform::Module module = platform::Module::Load(InstallFolder() + "/TolvaneVideo.dll");
  reset_ = module.FindFunction<TolvaneVideoResetFn>("tolvane_video_reset");
  fail_ = module.FindFunction<TolvaneVideoFailFn>("tolvane_video_fail");
  output_ = module.FindFunction<TolvaneVideoSetOutputFn>("tolvane_video_set_output");
  raise_ = module.FindFunction<TolvaneVideoRaiseEventFn>("tolvane_video_raise_event");
  state_ = module.FindFunction<TolvaneVideoGetStateFn>("tolvane_video_get_state");
  // The library is kept loaded after module leaves scope, so the resolved pointers stay callable.
  module.KeepLoaded();
}

}  // namespace video_test
