// The records of the "option_label" data channel. Every record the server sends starts with a
// 13-byte header whose byte 0 is the record type; multi-byte fields are little-endian. A client
// message of exactly 09 09 09 a b c is a command; any other is an input record for the input
// library (mode 200, or 201 in relative-mouse mode).
//
// Pure functions and one routing step; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/CursorModuleApi.h"
#include "common/InputModuleApi.h"

namespace Sarvon {

constexpr size_t kRecordHeaderSize = 13;
constexpr uint8_t kCursorHiddenRecordType = 3;  // reads as a cursor record "no cursor"
constexpr uint8_t kMousePositionRecordType = 8;

// The cursor record of frame into *out: type, hotspot, size, 0, the PNG's length (its low 16
// bits), then the PNG. False (out cleared) when the length is outside 0..kCursorImageCapacity,
// an image is announced without a buffer, or the record would exceed maxMessageSize: such a
// record is not sent at all.
bool BuildCursorRecord(const CursorFrame& frame, size_t maxMessageSize, std::vector<uint8_t>* out);
std::vector<uint8_t> CursorHiddenRecord();
// Byte 0 is the code's low byte.
std::vector<uint8_t> ControlEventRecord(int code);
// x and y (taken as signed 16-bit) scaled to 0..32767 of the screen. False (out cleared) for a
// screen width or height of 0 or less.
bool BuildMousePositionRecord(int x,
                              int y,
                              int screenWidth,
                              int screenHeight,
                              std::vector<uint8_t>* out);

// Where a client message goes. Called on the thread that delivers the message.
class ClientMessageTarget {
 public:
  virtual void NotifyCursorStatus(int status) = 0;
  virtual void InputZmarlOptions(const uint8_t* data, int length, int mode) = 0;
  virtual void OnClientCommand(uint8_t a, uint8_t b, uint8_t c) = 0;

 protected:
  ~ClientMessageTarget() = default;
};

// One client message: with the cursor hidden, the input library first hears that the cursor is
// hidden (before every message); then a command goes to OnClientCommand, anything else to
// InputZmarlOptions. Messages longer than INT_MAX bytes are dropped.
void RouteClientMessage(const uint8_t* data,
                        size_t size,
                        bool cursorHidden,
                        bool relativeMouse,
                        ClientMessageTarget& target);

}  // namespace Sarvon
