// The X server's current cursor through XFixes. Its pixels come premultiplied, one per 64-bit
// word with garbage above the low 32 bits; they are masked and the premultiplication undone.
// A lost connection to the X server fails the capture instead of ending the process (Xlib's
// default), and the next capture connects again.
//
// The image is asked of the X server only when it has reported a new cursor (XFixes cursor
// notification on the root window) since the last one it gave: the others reuse it, with its
// serial, so a capture of an unchanged cursor costs no round trip. A change the server makes as
// a capture reads its events may be read by the next capture instead.
#pragma once

#include "modules/cursor/CursorSource.h"

typedef struct _XDisplay Display;

namespace cursor {

class XFixesCursorSource : public CursorSource {
 public:
  XFixesCursorSource() = default;
  ~XFixesCursorSource() override;

  bool Open() override;
  bool GetCursorInfo(bool* hasCursor) override;
  bool GetIconInfo(IconInfo* info) override;
  bool GetMaskSize(int* width, int* height) override;
  bool GetScreenContext() override;
  bool GetMaskBits(uint32_t* pixels) override;
  bool GetColorBits(uint32_t* pixels) override;
  // Keeps the image: it stands for the cursor until the X server reports another.
  void EndCapture() override;
  // The X server's cursor serial, which it gives each cursor it makes, with the number of the
  // connection it came over.
  bool GetShapeSerial(uint64_t* serial) override;

  // 0xAARRGGBB premultiplied by alpha to straight alpha.
  static uint32_t Unpremultiply(uint32_t pixel);

 private:
  bool Connect();
  void Disconnect();
  void ReleaseImage();
  // Reads the connection's queued events; true when one says the cursor changed.
  bool CursorChanged();

  bool lost_ = false;  // set by Xlib's I/O error exit handler
  uint64_t connections_ = 0;
  Display* display_ = nullptr;
  int eventBase_ = 0;      // XFixes' first event number on this connection
  void* image_ = nullptr;  // the XFixesCursorImage last read, null until the first read
};

}  // namespace cursor
