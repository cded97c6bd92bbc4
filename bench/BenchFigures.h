// Helpers every benchmark uses to take and sum up its measurements.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

namespace bench {

// Microseconds of the monotonic clock: for intervals, not for the time of day.
inline int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The value at fraction p (0.5 median, 0.99 p99) of the sorted values, taking the sample at
// index floor(p * n) (the last one at most); NaN when there is none.
inline double Percentile(std::vector<double> values, double p) {
  if (values.empty())
    return NAN;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * values.size()));
  return values[index];
}

}  // namespace bench
