// The control datagrams and how a datagram's first word tells its kind. A ping (0xFFFE) has
// its own layout (PingPacket); a probe (0xFFFD) is answered with exactly 1400 bytes, the
// probe's bytes followed by zeros; a close request (0xFFFC) is echoed unchanged. Any other
// first word is the payload type of a channel.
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
  static constexpr size_t kProbeAnswerSize = 1400;

  // The first little-endian word; bytes past the end read as 0.
  static uint32_t FirstWord(const uint8_t* data, size_t length);
  static DatagramKind Classify(const uint8_t* data, size_t length);

  // Writes the 1400-byte answer to a probe of `length` bytes: its first 1400 bytes, then zeros.
  static void WriteProbeAnswer(const uint8_t* probe, size_t length, uint8_t* answer);
};

}  // namespace Sarvon
