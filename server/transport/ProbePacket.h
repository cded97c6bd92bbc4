// The bandwidth probe: a datagram of at least 5 bytes whose first word is 0xFFFD. The server
// answers the authenticated peer with exactly 1400 bytes: the probe's bytes (its first 1400
// when it is longer) followed by zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/transport/ControlPacket.h"

namespace Sarvon {

struct ProbePacket {
  static constexpr uint32_t kWord = kProbeWord;
  static constexpr size_t kAnswerSize = 1400;

  // Writes the kAnswerSize-byte answer to a probe of `length` bytes.
  static void WriteAnswer(const uint8_t* probe, size_t length, uint8_t* answer);
};

}  // namespace Sarvon
