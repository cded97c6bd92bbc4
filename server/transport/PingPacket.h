// The 42-byte ping: sent by the client every 500 ms with its session id and measurements, and
// answered by the server with the same bytes in which the loss and bandwidth words hold the
// server's own values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/transport/ControlPacket.h"
#include "server/transport/NetworkStats.h"

namespace Sarvon {

struct PingPacket {
  static constexpr size_t kWordOffset = 0;        // uint32 0xFFFE
  static constexpr size_t kSequenceOffset = 4;    // uint32, the client's counter from 0
  static constexpr size_t kSendTimeOffset = 8;    // int64, ms of the system clock
  static constexpr size_t kSessionIdOffset = 16;  // 10 characters, not terminated
  static constexpr size_t kSessionIdSize = 10;
  static constexpr size_t kLossOffset = 26;       // float32
  static constexpr size_t kBandwidthOffset = 30;  // int32, bytes per second
  static constexpr size_t kRtoOffset = 34;        // int32, ms
  static constexpr size_t kRttOffset = 38;        // int32, ms
  static constexpr size_t kSize = 42;

  uint32_t sequence = 0;
  int64_t sendTimeMs = 0;
  char sessionId[kSessionIdSize] = {};
  float loss = 0.0f;
  int32_t bandwidth = 0;
  int32_t rto = 0;
  int32_t rtt = 0;

  // Writes the 42 bytes, first word 0xFFFE.
  void Encode(uint8_t* out) const;
  // Reads a ping of `length` bytes; fields past the end read as 0.
  static PingPacket Decode(const uint8_t* data, size_t length);

  NetworkStats Stats() const;

  // Turns a received ping, held in a buffer of at least kSize bytes, into its answer by
  // writing the answering side's loss and bandwidth; the answer is sent with the ping's length.
  static void WriteAnswerValues(uint8_t* buffer, float loss, int32_t bandwidth);
};

static_assert(PingPacket::kSequenceOffset == PingPacket::kWordOffset + 4, "ping layout");
static_assert(PingPacket::kSendTimeOffset == PingPacket::kSequenceOffset + 4, "ping layout");
static_assert(PingPacket::kSessionIdOffset == PingPacket::kSendTimeOffset + 8, "ping layout");
static_assert(PingPacket::kLossOffset == PingPacket::kSessionIdOffset + PingPacket::kSessionIdSize,
              "ping layout");
static_assert(PingPacket::kBandwidthOffset == PingPacket::kLossOffset + 4, "ping layout");
static_assert(PingPacket::kRtoOffset == PingPacket::kBandwidthOffset + 4, "ping layout");
static_assert(PingPacket::kRttOffset == PingPacket::kRtoOffset + 4, "ping layout");
static_assert(PingPacket::kSize == PingPacket::kRttOffset + 4, "ping size");

}  // namespace Sarvon
