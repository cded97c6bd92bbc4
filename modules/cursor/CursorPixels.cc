/*
 * Turns a cursor's pixels into straight-alpha 0xAARRGGBB images. A pixel counts as coloured when
 * any of its low 24 bits is set, and as having alpha when its top byte is non-zero. Each function
 * works in place, or into a caller's buffer of count pixels, and allocates nothing.
 */
#include "modules/cursor/CursorPixels.h"

namespace cursor {

namespace {

// Both 0x00000000 and 0xFF000000 count as black here, so alpha alone never gives a pixel colour.
bool HasColor(uint32_t pixel) {
  return (pixel & 0x00FFFFFFu) != 0;
}

}  // namespace

bool AnyAlpha(const uint32_t* pixels, int count) {
  for (int i = 0; i < count; ++i)
    if ((pixels[i] >> 24) != 0)
      return true;
  return false;
}

void OpaqueColoredPixels(uint32_t* pixels, int count) {
  for (int i = 0; i < count; ++i)
    if (HasColor(pixels[i]))
      pixels[i] |= 0xFF000000u;
}

bool CombineMonochrome(const uint32_t* andMask, const uint32_t* xorMask, int count, uint32_t* out) {
  bool invert = false;
  for (int i = 0; i < count; ++i) {
    const bool andBit = andMask[i] != 0;
    const bool xorBit = xorMask[i] != 0;
    if (!andBit) {
      out[i] = xorBit ? kOpaqueWhite : kOpaqueBlack;
    } else if (xorBit) {
      out[i] = kOpaqueBlack;
      invert = true;
    } else {
      out[i] = 0;
    }
  }
  return invert;
}

void OutlineInvertPixels(int width, int height, uint32_t* pixels) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t& pixel = pixels[y * width + x];
      // Pixels with any alpha are left as they are, including ones already turned white earlier in
      // this same pass.
      if ((pixel >> 24) != 0)
        continue;
      // Neighbours must equal kOpaqueBlack exactly, and white set earlier in the pass never
      // matches, so the outline stays one pixel wide.
      const bool nextToBlack = (y > 0 && pixels[(y - 1) * width + x] == kOpaqueBlack) ||
                               (y + 1 < height && pixels[(y + 1) * width + x] == kOpaqueBlack) ||
                               (x > 0 && pixels[y * width + x - 1] == kOpaqueBlack) ||
                               (x + 1 < width && pixels[y * width + x + 1] == kOpaqueBlack);
      if (nextToBlack)
        pixel = kOpaqueWhite;
    }
  }
}

void MaskedColorAlpha(uint32_t* pixels, int count) {
  for (int i = 0; i < count; ++i) {
    // A pixel that already has alpha ends clear: 0x80123456 becomes 0x00123456, while 0x00123456
    // becomes 0xFF123456.
    const bool opaque = HasColor(pixels[i]) && (pixels[i] >> 24) == 0;
    pixels[i] = (pixels[i] & 0x00FFFFFFu) | (opaque ? 0xFF000000u : 0);
  }
}

}  // namespace cursor
