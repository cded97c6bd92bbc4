// The display stand-in's file: any text parses to a usable state that survives a write and a
// read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/DisplaySettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const platform::DisplayState state = platform::ParseDisplayState(text);
  if (state.modes.empty())
    std::abort();
  const platform::DisplayState again =
      platform::ParseDisplayState(platform::FormatDisplayState(state));
  if (!(again.modes == state.modes) || !(again.current == state.current))
    std::abort();
  return 0;
}
