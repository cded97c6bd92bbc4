// The 48-byte header at the start of every media datagram; the fragment's bytes follow it.
// Packet numbers are 64-bit here and on the wire; a reliable channel's numbers below 2^31 are
// the same bytes its peer has always seen.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Sarvon {

struct PacketHeader {
  static constexpr size_t kPayloadTypeOffset = 0;      // uint32
  static constexpr size_t kKindOffset = 4;             // uint32
  static constexpr size_t kFrameLengthOffset = 8;      // int32, the whole frame
  static constexpr size_t kSequenceOffset = 12;        // int32, the frame's sequence number
  static constexpr size_t kPacketNumberOffset = 16;    // int64
  static constexpr size_t kFirstPacketOffset = 24;     // int64, reliable only
  static constexpr size_t kSendTimeOffset = 32;        // int64, reliable only
  static constexpr size_t kFragmentCountOffset = 40;   // uint16
  static constexpr size_t kFragmentIndexOffset = 42;   // uint16
  static constexpr size_t kFragmentLengthOffset = 44;  // uint16, 1 to 1360
  static constexpr size_t kReservedOffset = 46;        // uint16, 0
  static constexpr size_t kSize = 48;

  // Kinds on a reliable channel; an unacknowledged channel repeats its payload type.
  static constexpr uint32_t kKindData = 1;
  static constexpr uint32_t kKindAck = 2;

  uint32_t payloadType = 0;
  uint32_t kind = 0;
  int32_t frameLength = 0;
  int32_t sequence = 0;
  int64_t packetNumber = 0;
  int64_t firstPacket = 0;
  int64_t sendTimeMs = 0;
  uint16_t fragmentCount = 0;
  uint16_t fragmentIndex = 0;
  uint16_t fragmentLength = 0;

  // Writes the 48 header bytes (the reserved word as 0).
  void Encode(uint8_t* out) const;
  // Reads the header of a datagram of `length` bytes; fields past the end read as 0.
  static PacketHeader Decode(const uint8_t* data, size_t length);
};

static_assert(PacketHeader::kKindOffset == PacketHeader::kPayloadTypeOffset + 4, "header layout");
static_assert(PacketHeader::kFrameLengthOffset == PacketHeader::kKindOffset + 4, "header layout");
static_assert(PacketHeader::kSequenceOffset == PacketHeader::kFrameLengthOffset + 4,
              "header layout");
static_assert(PacketHeader::kPacketNumberOffset == PacketHeader::kSequenceOffset + 4,
              "header layout");
static_assert(PacketHeader::kFirstPacketOffset == PacketHeader::kPacketNumberOffset + 8,
              "header layout");
static_assert(PacketHeader::kSendTimeOffset == PacketHeader::kFirstPacketOffset + 8,
              "header layout");
static_assert(PacketHeader::kFragmentCountOffset == PacketHeader::kSendTimeOffset + 8,
              "header layout");
static_assert(PacketHeader::kFragmentIndexOffset == PacketHeader::kFragmentCountOffset + 2,
              "header layout");
static_assert(PacketHeader::kFragmentLengthOffset == PacketHeader::kFragmentIndexOffset + 2,
              "header layout");
static_assert(PacketHeader::kReservedOffset == PacketHeader::kFragmentLengthOffset + 2,
              "header layout");
static_assert(PacketHeader::kSize == PacketHeader::kReservedOffset + 2, "header size");

}  // namespace Sarvon
