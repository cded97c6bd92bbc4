// Steps the UDP mode's video bitrate from the loss and bandwidth the client reports in its
// pings: it collects loss samples over a window (3 s), then decides once per window: down by
// 3000 kbit/s on high loss (over 8 %), hold on moderate loss (2 % to 8 %), and up by 3000 kbit/s
// after two low-loss windows in a row when the reported bandwidth can carry more.
//
// An increase never lowers the bitrate: it goes at most to 10000 kbit/s and holds a bitrate
// already above; a decrease goes to the floor at the lowest and never raises a bitrate already
// under the floor. Loss samples that are not a fraction from 0 to 1 are ignored (logged once);
// a negative bandwidth counts as 0.
//
// Not thread-safe: Step runs on the server socket's receive thread. The trend is one word for
// the whole process, kept across controllers and clients.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Sarvon {

struct BitrateConfig {
  int32_t startKbps = 3500;  // carried, not read
  int32_t fps = 60;          // carried, not read
  int32_t windowMs = 3000;
  int32_t floorKbps = 3000;  // the lowest a decrease goes to
  int32_t capKbps = 20000;   // the highest an increase goes to (and never above 10000)
};

enum BitrateTrend : int32_t {
  kTrendDecreased = -1,
  kTrendHold = 0,
  kTrendReady = 1,  // one low-loss window seen, or an increase refused for lack of bandwidth
  kTrendIncreased = 2,
};

class BitrateController {
 public:
  static constexpr int32_t kStepKbps = 3000;
  static constexpr int32_t kIncreaseLimitKbps = 10000;

  using Clock = std::function<int64_t()>;  // milliseconds; the process clock by default

  static std::unique_ptr<BitrateController> Create(const BitrateConfig& config,
                                                   Clock clock = nullptr);

  // loss: the fraction the client measured; bandwidth: bytes per second it received; current:
  // the video's present bitrate. Returns the bitrate to apply (current when nothing changes).
  int Step(float loss, int fps, int bandwidth, int currentKbps);

  // The process-wide trend.
  static std::atomic<int32_t>& Trend();

 private:
  BitrateController(const BitrateConfig& config, Clock clock);

  struct Sample {
    float loss;
    int64_t timeMs;
    int32_t fps;
  };

  const BitrateConfig config_;
  const Clock clock_;
  std::vector<Sample> samples_;
  bool warnedBadLoss_ = false;
};

}  // namespace Sarvon
