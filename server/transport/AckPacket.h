// The 304-byte acknowledgement (kind 2) that the receiving side of a reliable channel sends
// back. Its offset list is a negative acknowledgement: each entry names a packet (base +
// offset) still missing although a higher-numbered one arrived.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace Sarvon {

struct AckPacket {
  static constexpr size_t kPayloadTypeOffset = 0;       // uint32
  static constexpr size_t kKindOffset = 4;              // uint32, 2
  static constexpr size_t kHighestFrameOffset = 8;      // int32, -1 before any
  static constexpr size_t kLastDeliveredOffset = 12;    // int32, -1 before any
  static constexpr size_t kBaseOffset = 16;             // int64, -1 before any
  static constexpr size_t kFrameSendTimeOffset = 24;    // int64
  static constexpr size_t kAckTimeOffset = 32;          // int64
  static constexpr size_t kReceiveDurationOffset = 40;  // int32, ms
  static constexpr size_t kCountOffset = 44;            // int32, valid entries
  static constexpr size_t kMissingOffset = 48;          // uint16 x 128
  static constexpr size_t kMaxMissing = 128;
  static constexpr size_t kSize = 304;
  static constexpr uint32_t kKind = 2;

  uint32_t payloadType = 0;
  uint32_t kind = kKind;
  int32_t highestFrame = -1;
  int32_t lastDelivered = -1;
  int64_t base = -1;
  int64_t frameSendTimeMs = 0;
  int64_t ackTimeMs = 0;
  int32_t receiveDurationMs = 0;
  int32_t missingCount = 0;
  std::array<uint16_t, kMaxMissing> missing = {};

  // Fills the offset list from the receiver's missing packet numbers (relative to `base`):
  // count := min(128, number missing); entries in ascending order, stopping at the first
  // packet whose offset would exceed 65535 and leaving the remaining counted entries 0.
  void SetMissing(const std::set<int64_t>& missingPackets);

  // The count as a sender reads it: at most 128, never below 0.
  size_t EntryCount() const;
  // The packet numbers (base + offset) of the first EntryCount() entries.
  std::vector<int64_t> MissingPackets() const;

  void Encode(uint8_t* out) const;
  static AckPacket Decode(const uint8_t* data, size_t length);
};

static_assert(AckPacket::kKindOffset == AckPacket::kPayloadTypeOffset + 4, "ack layout");
static_assert(AckPacket::kHighestFrameOffset == AckPacket::kKindOffset + 4, "ack layout");
static_assert(AckPacket::kLastDeliveredOffset == AckPacket::kHighestFrameOffset + 4, "ack layout");
static_assert(AckPacket::kBaseOffset == AckPacket::kLastDeliveredOffset + 4, "ack layout");
static_assert(AckPacket::kFrameSendTimeOffset == AckPacket::kBaseOffset + 8, "ack layout");
static_assert(AckPacket::kAckTimeOffset == AckPacket::kFrameSendTimeOffset + 8, "ack layout");
static_assert(AckPacket::kReceiveDurationOffset == AckPacket::kAckTimeOffset + 8, "ack layout");
static_assert(AckPacket::kCountOffset == AckPacket::kReceiveDurationOffset + 4, "ack layout");
static_assert(AckPacket::kMissingOffset == AckPacket::kCountOffset + 4, "ack layout");
static_assert(AckPacket::kSize == AckPacket::kMissingOffset + 2 * AckPacket::kMaxMissing,
              "ack size");

}  // namespace Sarvon
