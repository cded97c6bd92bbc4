// Fuzz target over the input library's record paths: each input is a run of chunks
// [entry][length][bytes], where entry 0 is InputOptions, 1 and 2 InputZmarlOptions with mode
// 200 and 201, 3 NotifyCursorStatus and 4 InputChar. The back ends are the recording device
// library and the stub pad library, copied into a folder of the target's own.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "common/InputModuleApi.h"
#include "modules/input/InputModule.h"
#include "platform/PlatformRoot.h"
#include "tests/support/TempFolder.h"

namespace {

bool Copy(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  return in.good() && out.good();
}

void Ignore(int, const char*, void*) {}
void IgnoreData(const uint8_t*, int, void*) {}

InputModule* Module() {
  static testing_support::TempFolder folder("tolvane-input-fuzz-");
  static std::unique_ptr<InputModule> module = [] {
    unsetenv("DISPLAY");
    setenv(platform::kPlatformRootVariable, folder.path().c_str(), 1);
    if (!Copy(TOLVANE_BIN_DIR "/vhubctl.dll", folder.path() + "/vhubctl.dll") ||
        !Copy(TOLVANE_TEST_BIN_DIR "/StubPadRelay.dll", folder.path() + "/PadRelay.dll")) {
      abort();
    }
    // A clock that never repeats a time keeps every event's formatting reachable.
    static uint32_t now = 0;
    auto made = std::make_unique<InputModule>(
        folder.path() + "/", [] { return now += 10000; }, [](int) { return int16_t{0}; });
    static const InputModuleCallbacks callbacks{&Ignore, nullptr, &IgnoreData};
    made->SetInputObserver(&callbacks, nullptr);
    made->CreateInput();
    return made;
  }();
  return module.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputModule* module = Module();
  size_t at = 0;
  while (at + 2 <= size) {
    const uint8_t entry = data[at];
    size_t length = data[at + 1];
    at += 2;
    if (length > size - at)
      length = size - at;
    // Each record in a buffer of its own length, so a read past it is caught.
    std::unique_ptr<uint8_t[]> record(new uint8_t[length > 0 ? length : 1]);
    for (size_t i = 0; i < length; ++i)
      record[i] = data[at + i];
    const uint8_t* bytes = length > 0 ? record.get() : nullptr;
    const int n = static_cast<int>(length);
    switch (entry % 5) {
      case 0:
        module->InputOptions(bytes, n);
        break;
      case 1:
        module->InputZmarlOptions(bytes, n, kZmarlInputKeepMode);
        break;
      case 2:
        module->InputZmarlOptions(bytes, n, kZmarlInputRelativeMouse);
        break;
      case 3:
        module->NotifyCursorStatus(length > 0 ? record[0] : -1);
        break;
      case 4:
        module->InputChar(bytes, n);
        break;
    }
    at += length;
  }
  return 0;
}
