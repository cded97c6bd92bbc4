/*
 * Writes and reads the 15-byte cursor header field by field at fixed offsets through the wire
 * helpers; Event builds a header with only the type set and every other field 0.
 */
#include "server/transport/CursorPacket.h"

#include "server/transport/WireBytes.h"

namespace Sarvon {

CursorPacket CursorPacket::Event(uint8_t type) {
  CursorPacket event;
  event.type = type;
  return event;
}

void CursorPacket::Encode(uint8_t* out) const {
  wire::PutU8(out, kTypeOffset, type);
  wire::PutU16(out, kHotspotXOffset, hotspotX);
  wire::PutU16(out, kHotspotYOffset, hotspotY);
  wire::PutU16(out, kWidthOffset, width);
  wire::PutU16(out, kHeightOffset, height);
  wire::PutU32(out, kImageLengthOffset, imageLength);
  // The reserved word is always written as 0, and Decode does not read it back.
  wire::PutU16(out, kReservedOffset, 0);
}

CursorPacket CursorPacket::Decode(const uint8_t* data, size_t length) {
  // Fields past the datagram's end read as 0, so a short datagram decodes without reading out of
  // bounds.
  wire::Reader in(data, length);
  CursorPacket packet;
  packet.type = in.U8(kTypeOffset);
  packet.hotspotX = in.U16(kHotspotXOffset);
  packet.hotspotY = in.U16(kHotspotYOffset);
  packet.width = in.U16(kWidthOffset);
  packet.height = in.U16(kHeightOffset);
  packet.imageLength = in.U32(kImageLengthOffset);
  return packet;
}

}  // namespace Sarvon
