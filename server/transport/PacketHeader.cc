/*
 * Serializes the 48-byte media header field by field at fixed offsets through the wire helpers,
 * and reads it back the same way from a received datagram.
 */
#include "server/transport/PacketHeader.h"

#include "server/transport/WireBytes.h"

namespace Sarvon {

void PacketHeader::Encode(uint8_t* out) const {
  wire::PutU32(out, kPayloadTypeOffset, payloadType);
  wire::PutU32(out, kKindOffset, kind);
  wire::PutI32(out, kFrameLengthOffset, frameLength);
  wire::PutI32(out, kSequenceOffset, sequence);
  wire::PutI64(out, kPacketNumberOffset, packetNumber);
  wire::PutI64(out, kFirstPacketOffset, firstPacket);
  wire::PutI64(out, kSendTimeOffset, sendTimeMs);
  wire::PutU16(out, kFragmentCountOffset, fragmentCount);
  wire::PutU16(out, kFragmentIndexOffset, fragmentIndex);
  wire::PutU16(out, kFragmentLengthOffset, fragmentLength);
  // The reserved word goes out as 0 and Decode never reads it.
  wire::PutU16(out, kReservedOffset, 0);
}

PacketHeader PacketHeader::Decode(const uint8_t* data, size_t length) {
  // A datagram shorter than 48 bytes decodes with 0 in fields past its end; Fragmentation::Fits
  // refuses any such datagram, since it must hold 48 bytes plus the fragment length.
  wire::Reader in(data, length);
  PacketHeader header;
  header.payloadType = in.U32(kPayloadTypeOffset);
  header.kind = in.U32(kKindOffset);
  header.frameLength = in.I32(kFrameLengthOffset);
  header.sequence = in.I32(kSequenceOffset);
  header.packetNumber = in.I64(kPacketNumberOffset);
  header.firstPacket = in.I64(kFirstPacketOffset);
  header.sendTimeMs = in.I64(kSendTimeOffset);
  header.fragmentCount = in.U16(kFragmentCountOffset);
  header.fragmentIndex = in.U16(kFragmentIndexOffset);
  header.fragmentLength = in.U16(kFragmentLengthOffset);
  return header;
}

}  // namespace Sarvon
