// Pixel rules of cursor images (32-bit 0xAARRGGBB, rows top-down).
#pragma once

#include <cstdint>

namespace cursor {

constexpr uint32_t kOpaqueBlack = 0xFF000000u;
constexpr uint32_t kOpaqueWhite = 0xFFFFFFFFu;

bool AnyAlpha(const uint32_t* pixels, int count);

// A colour cursor without any alpha: pixels with colour become opaque, black ones stay clear.
void OpaqueColoredPixels(uint32_t* pixels, int count);

// A monochrome cursor from its AND and XOR masks (one value per pixel, non-zero for a set bit):
// AND 0 shows the XOR colour opaque; AND 1 with XOR 1 inverts the screen and shows as opaque
// black; AND 1 with XOR 0 is clear. Returns true when there are inverting pixels.
bool CombineMonochrome(const uint32_t* andMask, const uint32_t* xorMask, int count, uint32_t* out);

// Clear pixels next to opaque black (up, down, left, right) become opaque white, in one pass, so
// inverting parts show as black with a white outline.
void OutlineInvertPixels(int width, int height, uint32_t* pixels);

// Masked-colour shapes: coloured pixels without alpha become opaque, every other pixel clear.
void MaskedColorAlpha(uint32_t* pixels, int count);

}  // namespace cursor
