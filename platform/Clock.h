// The system's clocks: millisecond tick counts (GetTickCount, GetTickCount64, timeGetTime on
// Windows), the performance counter, and the process clock (the C runtime's clock() on Windows,
// which counts wall time since the process started; Linux clock() counts CPU time instead).
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds of the monotonic clock, truncated to 32 bits: wraps after about 49.7 days, so
// callers compare two readings by their unsigned difference.
uint32_t TickCount();

// Milliseconds of the monotonic clock; does not wrap.
uint64_t TickCount64();

// The performance counter: a monotonic count that PerformanceFrequency() counts per second.
int64_t PerformanceCounter();

// Counts per second of PerformanceCounter(); constant for the life of the process.
int64_t PerformanceFrequency();

// Milliseconds of wall time since the process started (counted from the loading of the
// platform layer, which happens before main).
int64_t ProcessClock();

}  // namespace platform
