// The unit a channel sends and delivers: one frame of one payload type.
#pragma once

#include <cstdint>

namespace Sarvon {

struct MediaFrame {
  int32_t length = 0;
  int32_t sequence = 0;  // the sender's per-channel frame counter
  int32_t channel = 0;   // the payload type
  // Owned by the caller; a delivered frame's bytes are valid only during the delivery call.
  const uint8_t* data = nullptr;
};

}  // namespace Sarvon
