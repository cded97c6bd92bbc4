// Time from handing a client record to the input library to its report reaching the device
// library, over 100,000 combined data-channel records of a realistic mix (mostly pointer motion,
// some key changes, wheel steps and clicks), through the shipped library loaded from an install
// folder with the recording device library. Run by hand: <build>/bench/input/input_latency_bench
// Prints the median, p99 and worst case in microseconds.
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "modules/input/tests/InstalledInput.h"
#include "platform/tests/support/ScopedPlatformRoot.h"

namespace {

uint64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

int main() {
  unsetenv("DISPLAY");
  platform::test::ScopedPlatformRoot root;
  testing_input::InstalledInput input;
  if (!input.ok() || input.Init() == nullptr || input.api().CreateInput() != 0) {
    std::fprintf(stderr, "the input library could not be set up\n");
    return 1;
  }
  constexpr int kRecords = 100000;
  std::mt19937 random(42);
  std::uniform_int_distribution<int> percent(0, 99);
  std::vector<double> latencies;
  latencies.reserve(kRecords);
  uint8_t record[21] = {1};
  uint16_t x = 0x3000, y = 0x3000;
  bool keyHeld = false;
  for (int i = 0; i < kRecords; ++i) {
    const int kind = percent(random);
    record[2] = 0;  // wheel
    if (kind < 75) {
      x = static_cast<uint16_t>((x + 37) & 0x7FFF);
      y = static_cast<uint16_t>((y + 11) & 0x7FFF);
    } else if (kind < 90) {
      keyHeld = !keyHeld;
      record[12] = keyHeld ? 0x02 : 0;  // left Shift
      record[14] = keyHeld ? 2 : 0;
      record[15] = 0x41 + static_cast<uint8_t>(i % 26);
      record[16] = 0x30 + static_cast<uint8_t>(i % 10);
    } else if (kind < 95) {
      record[2] = (i & 1) ? 1 : 0xFF;
    } else {
      record[3] ^= 0x01;  // left button
    }
    record[4] = x & 0xFF;
    record[5] = x >> 8;
    record[6] = y & 0xFF;
    record[7] = y >> 8;
    const uint64_t before = input.ReportCount();
    const uint64_t start = NowNs();
    input.api().InputZmarlOptions(record, sizeof record, 200);
    // The last report of this record is the one that finishes it.
    const auto reports = input.ReportTimes(before);
    if (!reports.empty())
      latencies.push_back((reports.back() - start) / 1000.0);
  }
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) {
    return latencies[static_cast<size_t>(q * (latencies.size() - 1))];
  };
  std::printf("records %d, timed %zu: median %.2f us, p99 %.2f us, worst %.2f us\n", kRecords,
              latencies.size(), at(0.5), at(0.99), latencies.back());
  return 0;
}
