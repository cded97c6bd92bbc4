/*
 * Decides the next video bitrate from windows of loss samples. Step stores each valid sample, and
 * once a window holds at least three samples spanning windowMs, it averages them and clears the
 * window. It then moves the process-wide trend from Trend(), which decides whether a low-loss
 * window may raise the bitrate.
 */
#include "server/transport/BitrateController.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/Log.h"
#include "platform/Clock.h"

namespace Sarvon {

std::unique_ptr<BitrateController> BitrateController::Create(const BitrateConfig& config,
                                                             Clock clock) {
  // This uses new rather than make_unique, because make_unique cannot reach the private
  // constructor.
  return std::unique_ptr<BitrateController>(new BitrateController(config, std::move(clock)));
}

BitrateController::BitrateController(const BitrateConfig& config, Clock clock)
    : config_(config), clock_(clock ? std::move(clock) : Clock(platform::ProcessClock)) {}

std::atomic<int32_t>& BitrateController::Trend() {
  static std::atomic<int32_t> trend{kTrendHold};
  return trend;
}

int BitrateController::Step(float loss, int fps, int bandwidth, int currentKbps) {
  if (!std::isfinite(loss) || loss < 0.0f || loss > 1.0f) {
    if (!warnedBadLoss_) {
      WriteLog(kLogYellow, "INFO", "loss %f out of range ignored. ", static_cast<double>(loss));
      warnedBadLoss_ = true;
    }
    return currentKbps;
  }
  samples_.push_back({loss, clock_(), fps});
  // For example, samples at 0, 1000 and 2999 ms span 2999 < 3000 and wait; one more at 4000 ms
  // ends the window with four samples.
  if (samples_.size() < 3 || samples_.back().timeMs - samples_.front().timeMs < config_.windowMs) {
    return currentKbps;
  }
  float sum = 0.0f;
  for (const Sample& sample : samples_)
    sum += sample.loss;
  float average = sum / static_cast<float>(samples_.size());
  samples_.clear();

  std::atomic<int32_t>& trend = Trend();
  if (average > 0.08f) {
    // With current 5000 and floor 3000 this gives 3000; with current 2500 the max is 3000 and the
    // min keeps 2500.
    int next = std::min(currentKbps, std::max(currentKbps - kStepKbps, config_.floorKbps));
    trend = kTrendDecreased;
    WriteLog(kLogGreen, "INFO", "try to decrease bitrate to %d. ", next);
    return next;
  }
  if (average >= 0.02f) {
    trend = kTrendHold;
    return currentKbps;
  }
  // The first low-loss window after any other trend only arms Ready, so each increase needs a
  // second low-loss window, including right after an increase.
  if (trend != kTrendReady) {
    trend = kTrendReady;
    return currentKbps;
  }
  int kb = std::max(bandwidth, 0) / 1024;
  // A bandwidth of 1,000,000 B/s gives kb 976 and capacity 9760, so 8000 may rise to min(11000,
  // cap, 10000) = 10000.
  int capacity = kb * 10;
  if (capacity < currentKbps) {
    WriteLog(kLogGreen, "INFO",
             "current bandwidth use [%d - %d - %d]not full, do not increase bitrate. ", kb * 8,
             capacity, currentKbps);
    trend = kTrendReady;
    return currentKbps;
  }
  int next = std::min({currentKbps + kStepKbps, config_.capKbps, kIncreaseLimitKbps});
  next = std::max(next, currentKbps);
  trend = kTrendIncreased;
  WriteLog(kLogGreen, "INFO", "try to increase bitrate to %d. ", next);
  return next;
}

}  // namespace Sarvon
