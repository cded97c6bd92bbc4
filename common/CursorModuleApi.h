// The cursor library's edge: its function block, callback table, the cursor frame record and its
// type and error codes. The server owns the block, the table and the frame with its image buffer;
// TolvaneCursor.dll fills the block through InitSarvonCursor and keeps the table by pointer.
#pragma once

#include <cstdint>

// The image buffer of the server's CursorFrame holds this many bytes; the library never writes
// beyond it.
constexpr int32_t kCursorImageCapacity = 262144;

// Frame type after a capture or conversion, and the shape type given to ConvertPointerShape.
enum CursorFrameType : int32_t {
  kCursorNoValidImage = 0,      // encoding failed
  kCursorPngImage = 1,          // PNG in data
  kCursorShapeMonochrome = 1,   // input to ConvertPointerShape
  kCursorShapeColor = 2,        // input to ConvertPointerShape
  kCursorNoCursor = 3,          // the cursor is hidden
  kCursorTransparent = 4,       // size and hotspot set, no visible pixel, no image
  kCursorShapeMaskedColor = 4,  // input to ConvertPointerShape
};

// The code given to OnCursorError is 40000 minus the capture's negative result.
enum CursorErrorCode : int32_t {
  kCursorErrorInfo = 40001,           // reading the cursor information
  kCursorErrorIconInfo = 40002,       // reading the cursor's icon information
  kCursorErrorMaskSize = 40003,       // reading the mask bitmap's size
  kCursorErrorMaskBits = 40004,       // reading the mask bitmap's bits
  kCursorErrorColorBits = 40005,      // reading the colour bitmap's bits
  kCursorErrorScreenContext = 40006,  // getting the screen device context
};

// The caller's frame record, fields in this order.
struct CursorFrame {
  int32_t width;
  int32_t height;
  int32_t hotspot_x;
  int32_t hotspot_y;
  int32_t length;  // bytes of PNG in data (0 without an image)
  uint8_t* data;   // the caller's buffer of kCursorImageCapacity bytes
  void* owner;     // the caller's own; never read or written by the library
  int32_t type;    // CursorFrameType
};

// The caller's callback table, kept by pointer. The text passed is always empty.
struct CursorModuleCallbacks {
  void (*OnCursorError)(int code, const char* text, void* user);
  void (*Unused)(void* user);  // never called by the library
};

// The function block: the caller writes the version word (100), InitSarvonCursor fills the rest.
struct CursorModuleApi {
  uint32_t version;
  void (*SetCallback)(const CursorModuleCallbacks* callbacks, void* user);
  int (*OpenCursorCapture)(int parameter);
  void (*CloseCursorCapture)();
  int (*ConvertPointerShape)(CursorFrame* frame);
  int (*CaptureCursor)(CursorFrame* frame);
};

// Exports of TolvaneCursor.dll, resolved by name.
using InitSarvonCursorFn = void* (*)(CursorModuleApi* block);
using UninitSarvonCursorFn = void (*)();
