// The transport's estimators and the bitrate controller, as tables, with a clock the test sets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "server/transport/BitrateController.h"
#include "server/transport/LossEstimator.h"
#include "server/transport/RtoEstimator.h"

namespace Sarvon {
namespace {

TEST(RtoEstimatorTest, RtoFollowsTheRoundTripsOfTheLastThreeSeconds) {
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, int64_t>> pings;  // send time, round trip
    int rto;                                         // after the last ping
  };
  // Traced with the population standard deviation: 100, 110 and 120 have mean 110 and sd 8.16, so
  // 110 + 24.5 gives 134; 100 and 130 give 115 + 2 * 15 = 145; 10, 300 and 600 have sd about 241,
  // leaving the mean 303 alone; the result is a whole number of milliseconds.
  const Case cases[] = {
      {"one round trip of 20 ms: +50 under 50", {{0, 20}}, 70},
      {"100, 110, 120: mean plus 3 sd (8.16)", {{0, 100}, {500, 110}, {1000, 120}}, 134},
      {"spread of 10 to 100 ms: 2 sd", {{0, 100}, {500, 130}}, 145},
      {"sd of 100 or more: the mean alone", {{0, 10}, {500, 300}, {1000, 600}}, 303},
      {"small and steady: +50", {{0, 10}, {500, 10}, {1000, 10}}, 60},
      {"a ping more than 3000 ms older than the newest kept goes",
       {{0, 1000}, {1000, 100}, {2000, 100}, {3500, 100}, {5000, 100}},
       100},
      {"trimmed before the new one joins: the old one still counts",
       {{0, 1000}, {1000, 100}, {2000, 100}, {3500, 100}},
       325},
  };
  // In the last two cases age is measured from the newest ping kept before the new one joins: at
  // 3500 that is 2000, so the ping at 0 stays and 1000, 100, 100, 100 give mean 325 with an sd
  // over 100; at 5000 it is 3500, the ping at 0 goes, and four 100s give 100.
  for (const Case& c : cases) {
    RtoEstimator estimator;
    int rto = 0;
    for (const auto& ping : c.pings)
      rto = estimator.Update(ping.first, ping.first + ping.second);
    EXPECT_EQ(rto, c.rto) << c.name;
  }
}

TEST(LossEstimatorTest, AverageIsTheLostShareOfTheLastHalfSecond) {
  int64_t now = 1000;
  TransportConsole console;
  std::vector<std::string> lines;
  console.SetSink([&lines](const std::string& line) { lines.push_back(line); });
  // The clock reads now, which each step sets before calling Update.
  LossEstimator estimator(&console, [&now] { return now; });
  struct Step {
    int64_t at;
    int expected;
    int received;
    float instant;
    int bandwidth;
    float average;
  };
  // Instant loss is (expected - received) / expected, and the average is the mean instant loss of
  // the last half second: (0.1 + 0) / 2 = 0.05, (0.1 + 0 - 0.2) / 3 = -1/30, and at 1600 the
  // sample at 1000 is 600 ms old, leaving (0 - 0.2 + 0.5) / 3 = 0.1.
  const Step steps[] = {
      {1000, 10, 9, 0.1f, 9 * 1400 / 60, 0.1f},          // 60 samples assumed before the first
      {1200, 10, 10, 0.0f, 10 * 1400 / 1, 0.05f},        // 1 of 20
      {1400, 10, 12, -0.2f, 12 * 1400 / 2, -1.0f / 30},  // more than expected counts as negative
      {1600, 10, 5, 0.5f, 5 * 1400 / 3, 3.0f / 30},      // the sample at 1000 has gone
  };
  for (const Step& step : steps) {
    now = step.at;
    float instant = 0.0f;
    int bandwidth = 0;
    float average = 0.0f;
    estimator.Update(step.expected, step.received, instant, bandwidth, average);
    EXPECT_FLOAT_EQ(instant, step.instant) << "at " << step.at;
    EXPECT_EQ(bandwidth, step.bandwidth) << "at " << step.at;
    EXPECT_FLOAT_EQ(average, step.average) << "at " << step.at;
  }
  // Only the step that received more than it expected printed a line, naming the negative loss.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "recv 12 - lost -2 \n");

  // Nothing expected: the instant loss is not finite and the average stays.
  now = 5000;
  float instant = 0.0f;
  int bandwidth = 0;
  float average = 0.0f;
  // Nothing expected makes the instant loss 0 / 0; this call prints its own line and does not feed
  // the average.
  estimator.Update(0, 0, instant, bandwidth, average);
  EXPECT_FALSE(std::isfinite(instant));
  EXPECT_FLOAT_EQ(average, 3.0f / 30);
  EXPECT_EQ(lines.back(), "invalid datas \n");
}

class BitrateControllerTest : public ::testing::Test {
 protected:
  // Trend() is reached through the class, not through a controller, so its value outlives any one
  // controller and each test and case resets it to hold.
  void SetUp() override { BitrateController::Trend() = kTrendHold; }

  // One decision window: three samples over 3000 ms; returns the last answer.
  int Window(float loss, int bandwidth, int current) {
    // Samples land 0, 1500 and 3000 ms into the window, so only the third spans 3000 ms and may
    // decide; the extra 500 ms puts the next window's first sample after this one's last.
    int result = 0;
    for (int i = 0; i < 3; ++i) {
      result = controller_->Step(loss, 60, bandwidth, current);
      if (i < 2) {
        EXPECT_EQ(result, current) << "decided before the window closed";
        now_ += 1500;
      }
    }
    now_ += 500;
    return result;
  }

  int64_t now_ = 0;
  // now_ is the controller's clock; the test moves it by hand and never sleeps.
  std::unique_ptr<BitrateController> controller_ =
      BitrateController::Create(BitrateConfig{20000, 60, 3000, 3000, 20000},
                                [this] { return now_; });
};

TEST_F(BitrateControllerTest, DecidesOnTheSampleThatCloses3000Ms) {
  for (int sample = 1; sample <= 7; ++sample) {
    // Samples come every 500 ms, so the seventh is the first one 3000 ms after the first; at loss
    // 0.5 it lowers 8000 by 3000.
    int result = controller_->Step(0.5f, 60, 0, 8000);
    EXPECT_EQ(result, sample < 7 ? 8000 : 5000) << "sample " << sample;
    now_ += 500;
  }
  // Two samples more than 3000 ms apart are still too few.
  EXPECT_EQ(controller_->Step(0.5f, 60, 0, 8000), 8000);
  // A new window began after the decision; this sample is 4000 ms after the previous one, but the
  // window holds only two samples, so nothing is decided.
  now_ += 4000;
  EXPECT_EQ(controller_->Step(0.5f, 60, 0, 8000), 8000);
}

TEST_F(BitrateControllerTest, EachWindowSteps) {
  struct Decision {
    float loss;
    int bandwidth;
    int current;
    int result;
    int trend;
  };
  struct Case {
    const char* name;
    std::vector<Decision> windows;
  };
  // Read together, the table shows loss above 8 % lowering by 3000 down to a floor of 3000, values
  // already under the floor left alone, a low window making the trend ready and the next one
  // raising by at most 3000 and not past 10000 only when bandwidth allows, a 5 % window falling
  // back to hold, and a negative bandwidth allowing no raise.
  const Case cases[] = {
      {"8 % holds", {{0.08f, 0, 8000, 8000, kTrendHold}}},
      {"8.01 % decreases", {{0.0801f, 0, 8000, 5000, kTrendDecreased}}},
      {"down to the floor", {{0.5f, 0, 5000, 3000, kTrendDecreased}}},
      {"down to the floor from 4000", {{0.5f, 0, 4000, 3000, kTrendDecreased}}},
      {"down by 3000 from 6001", {{0.5f, 0, 6001, 3001, kTrendDecreased}}},
      {"under the floor stays, never raised", {{0.5f, 0, 2000, 2000, kTrendDecreased}}},
      {"two low windows with room: up, limited to 10000",
       {{0.0f, 1228800, 8000, 8000, kTrendReady}, {0.0f, 1228800, 8000, 10000, kTrendIncreased}}},
      {"no room: holds and tries again next window",
       {{0.0f, 512000, 8000, 8000, kTrendReady},
        {0.0f, 512000, 8000, 8000, kTrendReady},
        {0.01f, 1228800, 8000, 10000, kTrendIncreased}}},
      {"a moderate window delays the increase",
       {{0.0f, 1228800, 5000, 5000, kTrendReady},
        {0.05f, 1228800, 5000, 5000, kTrendHold},
        {0.0f, 1228800, 5000, 5000, kTrendReady},
        {0.0f, 1228800, 5000, 8000, kTrendIncreased}}},
      {"a high window turns back into ready",
       {{0.2f, 1228800, 8000, 5000, kTrendDecreased}, {0.0f, 1228800, 5000, 5000, kTrendReady}}},
      {"an increase above 10000 holds, never lowers",
       {{0.0f, 10000000, 20000, 20000, kTrendReady},
        {0.0f, 10000000, 20000, 20000, kTrendIncreased}}},
      {"a negative bandwidth counts as 0",
       {{0.0f, -5, 8000, 8000, kTrendReady}, {0.0f, -5, 8000, 8000, kTrendReady}}},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh trend and a fresh controller, so no window or trend carries over from
    // the case before.
    SetUp();
    controller_ = BitrateController::Create(BitrateConfig{20000, 60, 3000, 3000, 20000},
                                            [this] { return now_; });
    int index = 0;
    for (const Decision& window : c.windows) {
      EXPECT_EQ(Window(window.loss, window.bandwidth, window.current), window.result)
          << c.name << ", window " << index;
      EXPECT_EQ(BitrateController::Trend().load(), window.trend) << c.name << ", window " << index;
      ++index;
    }
  }
}

TEST_F(BitrateControllerTest, LossThatIsNoFractionIsIgnored) {
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(), -0.1f, 1.5f};
  // NaN, infinity, -0.1 and 1.5 lie outside 0 to 1; sixteen of them, 1500 ms apart, never make a
  // decision, so none of them entered a window.
  for (float loss : bad) {
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(controller_->Step(loss, 60, 0, 8000), 8000);
      now_ += 1500;
    }
  }
  // Only good samples count: this window decides on its own three.
  EXPECT_EQ(Window(0.5f, 0, 8000), 5000);
}

}  // namespace
}  // namespace Sarvon
