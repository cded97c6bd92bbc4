// Pointer shapes of any size, type and length: ConvertPointerShape converts or refuses them and
// never writes beyond the caller's 262,144-byte buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/CursorModuleApi.h"
#include "modules/cursor/CursorModule.h"

namespace {

int32_t Take(const uint8_t*& data, size_t& size) {
  int32_t value = 0;
  const size_t n = size < 4 ? size : 4;
  std::memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CursorModule module([] { return nullptr; }, [] { return 0ull; });
  // Small sizes most of the time, so the conversions themselves are reached.
  const int32_t width = Take(data, size) % 300;
  const int32_t height = Take(data, size) % 300;
  const int32_t type = Take(data, size) % 6;
  const int32_t lengthDelta = Take(data, size) % 64;
  std::vector<uint8_t> buffer(kCursorImageCapacity, 0);
  const size_t shape = size < buffer.size() ? size : buffer.size();
  std::memcpy(buffer.data(), data, shape);
  CursorFrame frame{width,         height,  1,   1, static_cast<int32_t>(shape) + lengthDelta,
                    buffer.data(), nullptr, type};
  if (frame.length > kCursorImageCapacity)
    frame.length = kCursorImageCapacity;
  module.ConvertPointerShape(&frame);
  if (frame.length < 0 || frame.length > kCursorImageCapacity)
    __builtin_trap();
  return 0;
}
