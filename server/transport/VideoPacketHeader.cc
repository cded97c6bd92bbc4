/*
 * Writes and reads the 9-byte video header field by field at its offsets, in little-endian order.
 * Decode goes through wire::Reader, so a field that lies past a short datagram's length comes back
 * as 0.
 */
#include "server/transport/VideoPacketHeader.h"

#include "server/transport/WireBytes.h"

namespace Sarvon {

void VideoPacketHeader::Encode(uint8_t* out) const {
  wire::PutU16(out, kWidthOffset, width);
  wire::PutU16(out, kHeightOffset, height);
  wire::PutU8(out, kFrameKindOffset, frameKind);
  wire::PutU32(out, kLengthOffset, length);
}

VideoPacketHeader VideoPacketHeader::Decode(const uint8_t* data, size_t length) {
  wire::Reader in(data, length);
  VideoPacketHeader header;
  header.width = in.U16(kWidthOffset);
  header.height = in.U16(kHeightOffset);
  header.frameKind = in.U8(kFrameKindOffset);
  header.length = in.U32(kLengthOffset);
  return header;
}

}  // namespace Sarvon
