/*
 * Sorts an incoming datagram by its first little-endian word, after rejecting anything under 5
 * bytes as a runt.
 */
#include "server/transport/ControlPacket.h"

#include "server/transport/ClosePacket.h"
#include "server/transport/ProbePacket.h"
#include "server/transport/WireBytes.h"

namespace Sarvon {

uint32_t ControlPacket::FirstWord(const uint8_t* data, size_t length) {
  return wire::Reader(data, length).U32(0);
}

DatagramKind ControlPacket::Classify(const uint8_t* data, size_t length) {
  if (length < kMinDatagramSize)
    return DatagramKind::kRunt;
  // Any word that is not one of the three control words is taken as a channel's payload type.
  switch (FirstWord(data, length)) {
    case kPingWord:
      return DatagramKind::kPing;
    case ProbePacket::kWord:
      return DatagramKind::kProbe;
    case ClosePacket::kWord:
      return DatagramKind::kClose;
    default:
      return DatagramKind::kChannel;
  }
}

}  // namespace Sarvon
