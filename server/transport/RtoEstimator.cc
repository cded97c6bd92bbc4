#include "server/transport/RtoEstimator.h"

#include <cmath>

namespace Sarvon {

int RtoEstimator::Update(int64_t sendMs, int64_t receiveMs) {
  // Trimmed before the new sample joins: the kept samples span at most the window among
  // themselves, the new one may stretch it until the next update.
  while (!samples_.empty() && (samples_.back().sendMs - samples_.front().sendMs > kWindowMs ||
                               samples_.size() >= kMaxSamples)) {
    samples_.pop_front();
  }
  samples_.push_back({sendMs, receiveMs});

  int64_t n = static_cast<int64_t>(samples_.size());
  int64_t sum = 0;
  for (const Sample& sample : samples_)
    sum += static_cast<int32_t>(sample.receiveMs - sample.sendMs);
  int64_t mean = sum / n;
  float squares = 0.0f;
  for (const Sample& sample : samples_) {
    float deviation =
        static_cast<float>(static_cast<int32_t>(sample.receiveMs - sample.sendMs) - mean);
    squares += deviation * deviation;
  }
  float sd = std::sqrt(squares / static_cast<float>(n));
  float margin = sd < 10.0f ? 3.0f * sd : sd < 100.0f ? 2.0f * sd : 0.0f;
  float rto = static_cast<float>(mean) + margin;
  if (rto < 50.0f)
    rto += 50.0f;
  return static_cast<int>(rto);
}

}  // namespace Sarvon
