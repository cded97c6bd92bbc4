// The retransmission timeout from ping round trips, on the client side: the mean round trip of
// the samples sent within the last 3000 ms plus a margin that grows with their spread while the
// spread is small (3 sd under 10 ms, 2 sd under 100 ms, none beyond), and 50 ms more when the
// result is under 50 ms.
//
// Not thread-safe: its socket calls it from its receive thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace Sarvon {

class RtoEstimator {
 public:
  static constexpr int64_t kWindowMs = 3000;
  // Send times come back in the server's answers; a server that repeats one time must not make
  // the window grow without end.
  static constexpr size_t kMaxSamples = 64;

  // Adds the round trip of a ping sent at sendMs and answered at receiveMs; returns the rto.
  int Update(int64_t sendMs, int64_t receiveMs);

 private:
  struct Sample {
    int64_t sendMs;
    int64_t receiveMs;
  };
  std::deque<Sample> samples_;
};

}  // namespace Sarvon
