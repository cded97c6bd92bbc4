/*
 * Keeps a deque of timestamped packet-count samples, drops those more than 500 ms older than the
 * newest, and recomputes the lost share over what remains on every update.
 */
#include "server/transport/LossEstimator.h"

#include <utility>

#include "server/transport/TransportClock.h"

namespace Sarvon {

namespace {

TransportConsole* StandardOutput() {
  static TransportConsole console;
  return &console;
}

}  // namespace

LossEstimator::LossEstimator(TransportConsole* console, Clock clock)
    : console_(console ? console : StandardOutput()),
      clock_(clock ? std::move(clock) : Clock(SystemTimeMs)) {}

void LossEstimator::Update(int expected,
                           int received,
                           float& instantLoss,
                           int& bandwidth,
                           float& averageLoss) {
  int32_t lost = expected - received;
  instantLoss = static_cast<float>(lost) / static_cast<float>(expected);
  // Divides by the window's sample count from before this sample (60 before the first update): 30
  // samples and 10 received give 10 x 1400 / 30 = 466.
  bandwidth = static_cast<int>(static_cast<int64_t>(received) * kBytesPerPacket /
                               (sampleCount_ > 0 ? sampleCount_ : 1));
  samples_.push_back({clock_(), expected, received, lost});
  // More received than expected makes a negative lost count; it is logged, throttled, and still
  // added to the sum.
  if (lost < 0)
    console_->PrintLimited(negativeLine_, "recv %d - lost %d \n", received, lost);
  // The newest sample never leaves, since its own time difference is 0, so the window is never
  // empty.
  while (samples_.back().timeMs - samples_.front().timeMs > kWindowMs)
    samples_.pop_front();
  sampleCount_ = static_cast<int32_t>(samples_.size());
  int64_t expectedSum = 0;
  int64_t lostSum = 0;
  for (const Sample& sample : samples_) {
    expectedSum += sample.expected;
    lostSum += sample.lost;
  }
  // When the window expected nothing, the previous average is kept instead of dividing by zero.
  if (expectedSum > 0) {
    averageLoss_ = static_cast<float>(lostSum) / static_cast<float>(expectedSum);
  } else {
    console_->PrintLimited(invalidLine_, "invalid datas \n");
  }
  averageLoss = averageLoss_;
}

}  // namespace Sarvon
