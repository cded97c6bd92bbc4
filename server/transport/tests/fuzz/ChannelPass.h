// The channels' receive paths under the transport fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Sarvon {
namespace fuzzing {

// Reads the input as datagrams {selector byte, 16-bit little-endian length, bytes} and hands
// each to a reliable client-role channel (fragments), an unacknowledged channel, and, when it
// is an acknowledgement, to a reliable sender with three frames in flight, whose resend pass
// then runs at a clock the selector moves on.
void ChannelPass(const uint8_t* data, size_t size);

}  // namespace fuzzing
}  // namespace Sarvon
