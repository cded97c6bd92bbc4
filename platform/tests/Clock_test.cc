#include "platform/Clock.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <cstdint>

#include <gtest/gtest.h>

namespace platform {
namespace {

int64_t CpuMillis() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t MonotonicMillis() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Blocks without using the processor, so wall time passes while CPU time does not.
void IdleFor(int64_t millis) {
  timespec pause{0, static_cast<long>(millis * 1000000)};
  while (nanosleep(&pause, &pause) != 0) {
  }
}

TEST(Clock, TickCountsAgreeWithTheMonotonicClock) {
  const int64_t before = MonotonicMillis();
  const uint64_t tick64 = TickCount64();
  const uint32_t tick32 = TickCount();
  const int64_t after = MonotonicMillis();
  EXPECT_GE(static_cast<int64_t>(tick64), before);
  EXPECT_LE(static_cast<int64_t>(tick64), after);
  // The 32-bit count is the low half of the 64-bit one (allow for a tick between the calls).
  EXPECT_LE(static_cast<uint32_t>(tick32 - static_cast<uint32_t>(tick64)), 5u);
}

TEST(Clock, PerformanceCounterMeasuresSeconds) {
  const int64_t frequency = PerformanceFrequency();
  ASSERT_GT(frequency, 1000);
  // The wall readings bracket the counter's, so a thread that loses the processor between two
  // readings on a loaded machine cannot make the comparison fail.
  const int64_t outer_start = MonotonicMillis();
  const int64_t start = PerformanceCounter();
  const int64_t inner_start = MonotonicMillis();
  IdleFor(30);
  const int64_t inner_end = MonotonicMillis();
  const int64_t end = PerformanceCounter();
  const int64_t outer_end = MonotonicMillis();
  const int64_t elapsed_ms = (end - start) * 1000 / frequency;
  EXPECT_GE(elapsed_ms, 30);
  EXPECT_GE(elapsed_ms, inner_end - inner_start - 1);
  EXPECT_LE(elapsed_ms, outer_end - outer_start + 1);
}

TEST(Clock, ProcessClockCountsWallTimeNotCpuTime) {
  const int64_t clock_start = ProcessClock();
  const int64_t cpu_start = CpuMillis();
  IdleFor(120);
  const int64_t clock_elapsed = ProcessClock() - clock_start;
  const int64_t cpu_elapsed = CpuMillis() - cpu_start;
  EXPECT_GE(clock_elapsed, 120);
  EXPECT_LT(cpu_elapsed, 60);  // a CPU-time clock would have stayed near 0
}

// The process's age as the kernel tells it (start time in clock ticks since boot).
int64_t ProcessAgeMillis() {
  FILE* stat = std::fopen("/proc/self/stat", "r");
  if (!stat)
    return -1;
  char text[1024] = {};
  const size_t length = std::fread(text, 1, sizeof(text) - 1, stat);
  std::fclose(stat);
  const char* fields = std::strrchr(text, ')');
  if (length == 0 || !fields)
    return -1;
  // Field 22 (starttime); fields counts from field 3 after ") ".
  unsigned long long start_ticks = 0;
  const char* cursor = fields + 2;
  for (int field = 3; field < 22 && cursor; ++field) {
    cursor = std::strchr(cursor, ' ');
    if (cursor)
      ++cursor;
  }
  if (!cursor || std::sscanf(cursor, "%llu", &start_ticks) != 1)
    return -1;
  timespec boot{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  const int64_t boot_ms = static_cast<int64_t>(boot.tv_sec) * 1000 + boot.tv_nsec / 1000000;
  return boot_ms - static_cast<int64_t>(start_ticks) * 1000 / sysconf(_SC_CLK_TCK);
}

TEST(Clock, ProcessClockStartsWithTheProcess) {
  const int64_t age = ProcessAgeMillis();
  const int64_t clock = ProcessClock();
  ASSERT_GE(age, 0);
  EXPECT_GE(clock, 0);
  // Never older than the process (the kernel's start time has 10 ms steps).
  EXPECT_LE(clock, age + 20);
}

}  // namespace
}  // namespace platform
