// A scripted cursor for the tests: colour or monochrome bitmaps, a hidden cursor, a failure at
// any step of a capture, and no screen at all.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modules/cursor/CursorSource.h"

namespace testing_cursor {

struct SyntheticCursor {
  bool openFails = false;
  bool hasCursor = true;
  cursor::IconInfo icon;
  int width = 0;
  int height = 0;  // of the mask bitmap: twice the cursor's for a monochrome one
  std::vector<uint32_t> mask;
  std::vector<uint32_t> color;
  std::string failStep;            // "info", "icon", "size", "screen", "mask" or "color"
  uint32_t errorOnFailure = 1234;  // the last error number a failing step leaves
  int captures = 0;
  int endCaptures = 0;
  bool hasSerial = false;  // whether the source reports a shape serial
  uint64_t serial = 0;
  int colorReads = 0;
};

class SyntheticCursorSource : public cursor::CursorSource {
 public:
  explicit SyntheticCursorSource(std::shared_ptr<SyntheticCursor> cursor)
      : cursor_(std::move(cursor)) {}

  bool Open() override { return !cursor_->openFails; }
  bool GetCursorInfo(bool* hasCursor) override;
  bool GetIconInfo(cursor::IconInfo* info) override;
  bool GetMaskSize(int* width, int* height) override;
  bool GetScreenContext() override { return Step("screen"); }
  bool GetMaskBits(uint32_t* pixels) override;
  bool GetColorBits(uint32_t* pixels) override;
  void EndCapture() override { ++cursor_->endCaptures; }
  bool GetShapeSerial(uint64_t* serial) override {
    *serial = cursor_->serial;
    return cursor_->hasSerial;
  }

 private:
  bool Step(const char* name);
  std::shared_ptr<SyntheticCursor> cursor_;
};

// Pixel art, one character a pixel:
//   monochrome input: '.' clear (AND 1, XOR 0), 'W' white (AND 0, XOR 1), 'B' black (AND 0,
//   XOR 0), 'I' inverting (AND 1, XOR 1);
//   expected output: '.' 0, 'B' opaque black, 'W' opaque white.
// Fills width, height, mask (AND over XOR, set bits white) and clears color.
void SetMonochrome(SyntheticCursor* cursor, const std::vector<std::string>& art);
std::vector<uint32_t> ExpectedPixels(const std::vector<std::string>& art);

// A monochrome shape as a pointer shape: rows of (width + 7) / 8 bytes, most significant bit
// first, the AND mask over the XOR mask.
std::vector<uint8_t> MonochromeShape(const std::vector<std::string>& art);

// Decodes a PNG to 0xAARRGGBB pixels; false when it is not a PNG of that size.
bool DecodePng(const uint8_t* data,
               int length,
               int width,
               int height,
               std::vector<uint32_t>* pixels);

}  // namespace testing_cursor
