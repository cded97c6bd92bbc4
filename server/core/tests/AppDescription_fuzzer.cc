// The application description a client sends for app mode: base64, then JSON.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/Base64.h"
#include "server/core/ZMarlAppMode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Sarvon::AppModeEntity entity;
  Sarvon::ReadAppDescription(text, &entity);
  std::string decoded;
  Sarvon::Base64Decode(text, decoded);
  Sarvon::ReadAppDescription(decoded, &entity);
  return 0;
}
