// Fuzz target: Base64 from outside (the client's application description at the server, the
// telemetry reports at the stand-in service). Both decoders on arbitrary bytes; what the strict
// decoder accepts is exactly the encoder's text of its bytes, and the lenient decoder reads such
// a text the same way.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string lenient;
  Sarvon::Base64Decode(text, lenient);
  // Every four accepted characters give at most three bytes.
  if (lenient.size() > (size / 4) * 3)
    __builtin_trap();
  std::string strict;
  if (Sarvon::Base64DecodeStrict(text, &strict)) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(strict.data());
    if (Sarvon::Base64Encode(bytes, strict.size()) != text || lenient != strict)
      __builtin_trap();
  }
  return 0;
}
