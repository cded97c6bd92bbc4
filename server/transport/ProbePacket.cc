/*
 * Builds the fixed-size answer to a bandwidth probe.
 */
#include "server/transport/ProbePacket.h"

#include <algorithm>
#include <cstring>

namespace Sarvon {

void ProbePacket::WriteAnswer(const uint8_t* probe, size_t length, uint8_t* answer) {
  size_t copied = probe ? std::min(length, kAnswerSize) : 0;
  if (copied)
    std::memcpy(answer, probe, copied);
  // The tail is zero-filled, so a null probe yields 1400 zero bytes.
  std::memset(answer + copied, 0, kAnswerSize - copied);
}

}  // namespace Sarvon
