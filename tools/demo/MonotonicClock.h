// Milliseconds of the monotonic clock, for the demo's deadlines and elapsed times.
#pragma once

#include <time.h>

#include <cstdint>

namespace demo {

inline int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace demo
