// Loss on the receiving side of a video channel, from per-frame packet counts: the lost share
// of the packets expected over the last 500 ms of samples.
//
// Not thread-safe: its channel calls it under the channel's receive lock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "server/transport/TransportConsole.h"

namespace Sarvon {

class LossEstimator {
 public:
  using Clock = std::function<int64_t()>;  // milliseconds

  static constexpr int32_t kBytesPerPacket = 1400;
  static constexpr int64_t kWindowMs = 500;

  // console may be null (standard output); the estimator's lines are throttled; clock defaults to
  // the system clock.
  explicit LossEstimator(TransportConsole* console = nullptr, Clock clock = nullptr);

  // One sample: `expected` packets of which `received` arrived. instantLoss is this sample's
  // share lost (not finite for expected 0, which nothing uses); bandwidth is received x 1400
  // over the previous window's sample count; averageLoss is the window's lost share, left as it
  // was when the window expected nothing.
  void Update(int expected, int received, float& instantLoss, int& bandwidth, float& averageLoss);

  float AverageLoss() const { return averageLoss_; }

 private:
  struct Sample {
    int64_t timeMs;
    int32_t expected;
    int32_t received;
    int32_t lost;
  };

  TransportConsole* const console_;
  ConsoleThrottle negativeLine_;
  ConsoleThrottle invalidLine_;
  const Clock clock_;
  int32_t sampleCount_ = 60;
  float averageLoss_ = 0.0f;
  std::deque<Sample> samples_;
};

}  // namespace Sarvon
