// The transport's time: milliseconds of the system clock, as its datagrams carry it (send
// times, acknowledgement times). Timers compare two readings of this same clock.
#pragma once

#include <chrono>
#include <cstdint>

namespace Sarvon {

inline int64_t SystemTimeMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace Sarvon
