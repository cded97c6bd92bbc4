/*
 * Encodes the server's data-channel records into zero-filled buffers of kRecordHeaderSize bytes
 * plus any payload, with multi-byte fields little-endian. It also routes incoming client messages
 * either to a client command or to the input library.
 */
#include "server/webrtc/DataChannelRecords.h"

#include <climits>
#include <cstring>

#include "common/LittleEndian.h"

namespace Sarvon {

namespace {

void PutU16(std::vector<uint8_t>& out, size_t offset, int32_t value) {
  // Only the low 16 bits are stored, so values outside 0..65535 wrap.
  common::StoreLe16(out.data() + offset, static_cast<uint16_t>(value));
}

void PutI32(std::vector<uint8_t>& out, size_t offset, int32_t value) {
  common::StoreLe32(out.data() + offset, static_cast<uint32_t>(value));
}

}  // namespace

bool BuildCursorRecord(const CursorFrame& frame, size_t maxMessageSize, std::vector<uint8_t>* out) {
  out->clear();
  if (frame.length < 0 || frame.length > kCursorImageCapacity)
    return false;
  const size_t length = static_cast<size_t>(frame.length);
  if (length > 0 && !frame.data)
    return false;
  // The whole record, header included, must fit one message; otherwise out stays empty.
  if (kRecordHeaderSize + length > maxMessageSize)
    return false;
  out->assign(kRecordHeaderSize + length, 0);
  (*out)[0] = static_cast<uint8_t>(frame.type);
  PutU16(*out, 1, frame.hotspot_x);
  PutU16(*out, 3, frame.hotspot_y);
  PutU16(*out, 5, frame.width);
  PutU16(*out, 7, frame.height);
  // Header bytes not written here, such as 9 and 10, stay zero from the assign above.
  PutU16(*out, 11, frame.length);
  if (length > 0)
    std::memcpy(out->data() + kRecordHeaderSize, frame.data, length);
  return true;
}

std::vector<uint8_t> CursorHiddenRecord() {
  std::vector<uint8_t> record(kRecordHeaderSize, 0);
  record[0] = kCursorHiddenRecordType;
  return record;
}

std::vector<uint8_t> ControlEventRecord(int code) {
  std::vector<uint8_t> record(kRecordHeaderSize, 0);
  record[0] = static_cast<uint8_t>(code & 0xFF);
  return record;
}

bool BuildMousePositionRecord(int x,
                              int y,
                              int screenWidth,
                              int screenHeight,
                              std::vector<uint8_t>* out) {
  out->clear();
  if (screenWidth <= 0 || screenHeight <= 0)
    return false;
  // x is narrowed to 16 bits before scaling to 0..32767: on a 1920-wide screen, x = 960 gives 960
  // * 32767 / 1920 = 16383.
  const int32_t scaledX = static_cast<int16_t>(x) * 32767 / screenWidth;
  const int32_t scaledY = static_cast<int16_t>(y) * 32767 / screenHeight;
  out->assign(kRecordHeaderSize, 0);
  (*out)[0] = kMousePositionRecordType;
  PutI32(*out, 1, scaledX);
  PutI32(*out, 5, scaledY);
  return true;
}

void RouteClientMessage(const uint8_t* data,
                        size_t size,
                        bool cursorHidden,
                        bool relativeMouse,
                        ClientMessageTarget& target) {
  // Every incoming message reports the cursor hidden while the hidden flag is set.
  if (cursorHidden)
    target.NotifyCursorStatus(0);
  // Exactly six bytes starting 9, 9, 9 form a client command; anything else goes to the input
  // library.
  if (size == 6 && data[0] == 9 && data[1] == 9 && data[2] == 9) {
    target.OnClientCommand(data[3], data[4], data[5]);
    return;
  }
  if (size > static_cast<size_t>(INT_MAX))
    return;
  target.InputZmarlOptions(data, static_cast<int>(size),
                           relativeMouse ? kZmarlInputRelativeMouse : kZmarlInputKeepMode);
}

}  // namespace Sarvon
