// Encodes 32-bit ARGB pixels (0xAARRGGBB, rows top-down, stride width x 4) as an RGBA PNG into a
// buffer of fixed capacity.
#pragma once

#include <cstdint>

namespace cursor {

class PngEncoder {
 public:
  // Failure numbers of Encode.
  static constexpr int kTooLarge = 1;      // the PNG does not fit the capacity
  static constexpr int kSaveFailed = 254;  // the encoder failed

  // 0 with *length set, or a failure number; nothing is written beyond capacity.
  static int Encode(const uint32_t* pixels,
                    int width,
                    int height,
                    uint8_t* output,
                    int capacity,
                    int* length);
};

}  // namespace cursor
