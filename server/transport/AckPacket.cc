/*
 * Fills, reads and serialises the acknowledgement. The receiver turns its missing packet numbers
 * into 16-bit offsets from base with SetMissing and writes the bytes with Encode. The sender
 * parses them with Decode and recovers the numbers through MissingPackets, which is bounded by
 * EntryCount, so a received count outside 0..128 cannot read past the array.
 */
#include "server/transport/AckPacket.h"

#include <algorithm>

#include "server/transport/WireBytes.h"

namespace Sarvon {

void AckPacket::SetMissing(const std::set<int64_t>& missingPackets) {
  // The array is cleared first, so entries after an early stop read 0 rather than keeping values
  // from an earlier fill.
  missing.fill(0);
  missingCount = static_cast<int32_t>(std::min(missingPackets.size(), kMaxMissing));
  size_t entry = 0;
  for (int64_t packet : missingPackets) {
    if (entry == static_cast<size_t>(missingCount))
      break;
    // Unsigned difference: no overflow whatever the numbers are.
    uint64_t offset = static_cast<uint64_t>(packet) - static_cast<uint64_t>(base);
    // The set is ascending, so the first packet below base or more than 65535 ahead ends the fill.
    // With base 100 and {103, 70000}, the count is 2, entry 0 is 3 and entry 1 stays 0.
    if (packet < base || offset > 0xFFFF)
      break;  // not expressible: the rest stays 0
    missing[entry++] = static_cast<uint16_t>(offset);
  }
}

size_t AckPacket::EntryCount() const {
  if (missingCount <= 0)
    return 0;
  return std::min(static_cast<size_t>(missingCount), kMaxMissing);
}

std::vector<int64_t> AckPacket::MissingPackets() const {
  std::vector<int64_t> packets;
  for (size_t i = 0; i < EntryCount(); ++i) {
    // Wraps instead of overflowing on a hostile base; such a packet is never in a send ring.
    packets.push_back(static_cast<int64_t>(static_cast<uint64_t>(base) + missing[i]));
  }
  return packets;
}

void AckPacket::Encode(uint8_t* out) const {
  wire::PutU32(out, kPayloadTypeOffset, payloadType);
  wire::PutU32(out, kKindOffset, kind);
  wire::PutI32(out, kHighestFrameOffset, highestFrame);
  wire::PutI32(out, kLastDeliveredOffset, lastDelivered);
  wire::PutI64(out, kBaseOffset, base);
  wire::PutI64(out, kFrameSendTimeOffset, frameSendTimeMs);
  wire::PutI64(out, kAckTimeOffset, ackTimeMs);
  wire::PutI32(out, kReceiveDurationOffset, receiveDurationMs);
  wire::PutI32(out, kCountOffset, missingCount);
  // All 128 entries are written whatever the count, so out must hold kSize bytes: the last entry
  // goes to bytes 302 and 303.
  for (size_t i = 0; i < kMaxMissing; ++i)
    wire::PutU16(out, kMissingOffset + 2 * i, missing[i]);
}

AckPacket AckPacket::Decode(const uint8_t* data, size_t length) {
  wire::Reader in(data, length);
  AckPacket ack;
  ack.payloadType = in.U32(kPayloadTypeOffset);
  ack.kind = in.U32(kKindOffset);
  ack.highestFrame = in.I32(kHighestFrameOffset);
  ack.lastDelivered = in.I32(kLastDeliveredOffset);
  ack.base = in.I64(kBaseOffset);
  ack.frameSendTimeMs = in.I64(kFrameSendTimeOffset);
  ack.ackTimeMs = in.I64(kAckTimeOffset);
  ack.receiveDurationMs = in.I32(kReceiveDurationOffset);
  ack.missingCount = in.I32(kCountOffset);
  for (size_t i = 0; i < kMaxMissing; ++i)
    ack.missing[i] = in.U16(kMissingOffset + 2 * i);
  return ack;
}

}  // namespace Sarvon
