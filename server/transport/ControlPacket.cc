#include "server/transport/ControlPacket.h"

#include <algorithm>
#include <cstring>

#include "server/transport/WireBytes.h"

namespace Sarvon {

uint32_t ControlPacket::FirstWord(const uint8_t* data, size_t length) {
  return wire::Reader(data, length).U32(0);
}

DatagramKind ControlPacket::Classify(const uint8_t* data, size_t length) {
  if (length < kMinDatagramSize) return DatagramKind::kRunt;
  switch (FirstWord(data, length)) {
    case kPingWord: return DatagramKind::kPing;
    case kProbeWord: return DatagramKind::kProbe;
    case kCloseWord: return DatagramKind::kClose;
    default: return DatagramKind::kChannel;
  }
}

void ControlPacket::WriteProbeAnswer(const uint8_t* probe, size_t length, uint8_t* answer) {
  size_t copied = probe ? std::min(length, kProbeAnswerSize) : 0;
  if (copied) std::memcpy(answer, probe, copied);
  std::memset(answer + copied, 0, kProbeAnswerSize - copied);
}

}  // namespace Sarvon
