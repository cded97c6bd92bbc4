// The close request: a datagram of at least 5 bytes whose first word is 0xFFFC; the peer is
// closing. The server echoes it unchanged, with its own length, to the authenticated peer.
#pragma once

#include <cstdint>

#include "server/transport/ControlPacket.h"

namespace Sarvon {

struct ClosePacket {
  static constexpr uint32_t kWord = kCloseWord;
};

}  // namespace Sarvon
