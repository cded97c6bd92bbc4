// Fuzzes the UTF-8 decoder with arbitrary bytes: the result must encode back to valid UTF-8 that
// decodes to the same wide text, and valid input must come back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/TextConversion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::wstring wide = platform::Utf8ToWide(bytes);
  const std::string utf8 = platform::WideToUtf8(wide);
  if (platform::Utf8ToWide(utf8) != wide)
    std::abort();
  if (wide.find(platform::kReplacementCharacter) == std::wstring::npos && utf8 != bytes) {
    std::abort();
  }
  return 0;
}
