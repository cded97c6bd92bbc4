// How a datagram's first word tells its kind: 0xFFFE a ping (PingPacket), 0xFFFD a probe
// (ProbePacket), 0xFFFC a close request (ClosePacket); any other word is the payload type of
// a channel.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Sarvon {

constexpr uint32_t kPingWord = 0xFFFE;
constexpr uint32_t kProbeWord = 0xFFFD;
constexpr uint32_t kCloseWord = 0xFFFC;

// A datagram is at most this long as received; the receiver's buffer has this size.
constexpr size_t kMaxDatagramSize = 1500;
// Anything shorter is not a datagram of this protocol (a receive error).
constexpr size_t kMinDatagramSize = 5;

enum class DatagramKind { kRunt, kPing, kProbe, kClose, kChannel };

class ControlPacket {
 public:
  // The first little-endian word; bytes past the end read as 0.
  static uint32_t FirstWord(const uint8_t* data, size_t length);
  static DatagramKind Classify(const uint8_t* data, size_t length);
};

}  // namespace Sarvon
