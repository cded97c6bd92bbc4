// Where the current cursor comes from, in the steps of reading a Windows cursor: its information,
// its icon information (hotspot, colour or monochrome), the mask bitmap's size and bits, the
// colour bitmap's bits. Pixels come as 32-bit values 0xAARRGGBB, rows top-down. The shipped
// source reads the X server's cursor image through XFixes; the tests script one.
#pragma once

#include <cstdint>

namespace cursor {

struct IconInfo {
  int hotspotX = 0;
  int hotspotY = 0;
  bool hasColor = false;  // false: a monochrome cursor, its mask holds AND over XOR
};

class CursorSource {
 public:
  virtual ~CursorSource() = default;

  // Takes what the capture context holds for its life; false when there is no screen to read.
  virtual bool Open() = 0;

  // One capture, in this order. Each returns false when its step fails.
  virtual bool GetCursorInfo(bool* hasCursor) = 0;
  virtual bool GetIconInfo(IconInfo* info) = 0;
  virtual bool GetMaskSize(int* width, int* height) = 0;
  virtual bool GetScreenContext() = 0;
  // width x height pixels of the mask bitmap; a set mask bit reads as white (0x00FFFFFF).
  virtual bool GetMaskBits(uint32_t* pixels) = 0;
  // width x height pixels of the colour bitmap (colour cursors only).
  virtual bool GetColorBits(uint32_t* pixels) = 0;
  // Releases what the capture's steps took.
  virtual void EndCapture() = 0;

  // After GetCursorInfo found a cursor: a number that changes whenever the cursor's image or
  // hotspot does, so a capture of the same number may reuse the last result. False when the
  // source has none; every capture then reads and converts the cursor anew.
  virtual bool GetShapeSerial(uint64_t* serial) {
    (void)serial;
    return false;
  }
};

}  // namespace cursor
