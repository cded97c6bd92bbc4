// Fuzz target: the client's application description arrives Base64-encoded.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/Utility.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string encoded(reinterpret_cast<const char*>(data), size);
  std::string decoded;
  Sarvon::Base64Decode(encoded, decoded);
  // Every four accepted characters give at most three bytes.
  if (decoded.size() > (size / 4) * 3)
    __builtin_trap();
  return 0;
}
