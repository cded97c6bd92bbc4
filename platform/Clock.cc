#include "platform/Clock.h"

#include <time.h>

namespace platform {
namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

int64_t MonotonicNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * kNanosPerSecond + now.tv_nsec;
}

int64_t ProcessStartNanos() {
  static const int64_t start = MonotonicNanos();
  return start;
}

// Notes the start while the program's static objects are made, not at the first call.
const int64_t kStartNoted = ProcessStartNanos();

}  // namespace

uint32_t TickCount() {
  return static_cast<uint32_t>(TickCount64());
}

uint64_t TickCount64() {
  return static_cast<uint64_t>(MonotonicNanos() / 1000000);
}

int64_t PerformanceCounter() {
  return MonotonicNanos();
}

int64_t PerformanceFrequency() {
  return kNanosPerSecond;
}

int64_t ProcessClock() {
  (void)kStartNoted;
  return (MonotonicNanos() - ProcessStartNanos()) / 1000000;
}

}  // namespace platform
