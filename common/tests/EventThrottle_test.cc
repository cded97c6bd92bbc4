#include "common/EventThrottle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Reported {
  int code;
  std::string text;
};

class EventThrottleTest : public ::testing::Test {
 protected:
  static void Record(int code, const char* text, void* user) {
    static_cast<std::vector<Reported>*>(user)->push_back({code, text});
  }

  uint32_t now_ = 0;
  std::vector<Reported> reported_;
  common::EventThrottle throttle_{[this] { return now_; }};
};

// One row: at clock time `at`, raise `code`; `passes` tells whether it reaches the function.
struct Step {
  uint32_t at;
  int code;
  bool passes;
};

void RunTable(uint32_t* now,
              common::EventThrottle* throttle,
              std::vector<Reported>* reported,
              const std::vector<Step>& steps) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const size_t before = reported->size();
    *now = steps[i].at;
    throttle->Report(steps[i].code, "event %d", steps[i].code);
    EXPECT_EQ(reported->size() - before, steps[i].passes ? 1u : 0u) << "row " << i;
  }
}

TEST_F(EventThrottleTest, OneReportPerCodeInTenSeconds) {
  throttle_.SetEventFunction(&Record, &reported_);
  RunTable(&now_, &throttle_, &reported_,
           {
               {0, 22003, true},      // first of a code passes even at uptime 0
               {2000, 22003, false},  // two seconds later: dropped
               {9999, 22003, false},  // one millisecond short
               {10000, 22003, true},  // ten seconds after the first
               {10000, 20002, true},  // the limit is per code
               {10000, 21001, true},
               {15000, 21001, false},
               {20000, 22003, true},
           });
  ASSERT_EQ(reported_.size(), 5u);
  EXPECT_EQ(reported_[0].text, "event 22003");
  EXPECT_EQ(reported_[2].code, 20002);
}

TEST_F(EventThrottleTest, HoldsAcrossTheWrapOfTheClock) {
  throttle_.SetEventFunction(&Record, &reported_);
  RunTable(&now_, &throttle_, &reported_,
           {
               {0xFFFFF000u, 22003, true},
               {0x00000100u, 22003, false},  // 4352 ms later, after the wrap
               {0x00001000u, 22003, false},  // 8192 ms later
               {0x00001710u, 22003, true},   // exactly 10000 ms later
               {0xFFFFFFFFu, 20001, true},
               {0x0000270Eu, 20001, false},  // 9999 ms later
               {0x0000270Fu, 20001, true},   // 10000 ms later
           });
}

TEST_F(EventThrottleTest, DropsSilentlyWithoutAnEventFunction) {
  now_ = 50000;
  throttle_.Report(22003, "lost");
  throttle_.SetEventFunction(&Record, &reported_);
  // The dropped event did not count as reported.
  throttle_.Report(22003, "kept");
  ASSERT_EQ(reported_.size(), 1u);
  EXPECT_EQ(reported_[0].text, "kept");
  throttle_.SetEventFunction(nullptr, nullptr);
  now_ += 20000;
  throttle_.Report(22003, "lost again");
  EXPECT_EQ(reported_.size(), 1u);
}

TEST_F(EventThrottleTest, ForgetLetsTheNextEventThrough) {
  throttle_.SetEventFunction(&Record, &reported_);
  now_ = 1000;
  throttle_.Report(20002, "a");
  throttle_.Report(22001, "b");
  throttle_.Forget({20002});
  throttle_.Report(20002, "c");
  throttle_.Report(22001, "d");
  ASSERT_EQ(reported_.size(), 3u);
  EXPECT_EQ(reported_[2].text, "c");
}

TEST_F(EventThrottleTest, CutsTheTextTo1023Characters) {
  throttle_.SetEventFunction(&Record, &reported_);
  const std::string longText(3000, 'x');
  throttle_.Report(22003, "encode fail! %s", longText.c_str());
  ASSERT_EQ(reported_.size(), 1u);
  EXPECT_EQ(reported_[0].text.size(), 1023u);
  EXPECT_EQ(reported_[0].text.substr(0, 13), "encode fail! ");
}

// Many threads raising the same code at the same moment: exactly one report.
TEST(EventThrottleThreads, OneOfManyConcurrentEventsPasses) {
  std::atomic<int> count{0};
  common::EventThrottle throttle([] { return 123456u; });
  throttle.SetEventFunction(
      [](int, const char*, void* user) { ++*static_cast<std::atomic<int>*>(user); }, &count);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i)
        throttle.Report(22003, "x");
    });
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(count.load(), 1);
}

// A widened limit: three events of a code a window, the next text let through names how many
// were dropped before it, and a text that fills the buffer keeps its note.
TEST(EventThrottleBurst, ThreeAWindowAndTheHeldBackCountIsNoted) {
  uint32_t now = 5000;
  std::vector<Reported> reported;
  common::EventThrottle throttle([&now] { return now; }, {1000, 3, true});
  throttle.SetEventFunction(
      [](int code, const char* text, void* user) {
        static_cast<std::vector<Reported>*>(user)->push_back({code, text});
      },
      &reported);
  for (int i = 0; i < 50; ++i)
    throttle.Report(7, "line %d", i);
  throttle.Report(8, "other code");
  now += 999;
  throttle.Report(7, "still the first window");
  now += 1;
  throttle.Report(7, "second window");
  throttle.Report(7, "no note");
  throttle.Report(7, "third");
  throttle.Report(7, "dropped");
  now += 1000;
  throttle.Report(7, "%s", std::string(3000, 'y').c_str());
  std::vector<std::string> texts;
  for (const Reported& r : reported)
    texts.push_back(r.text);
  ASSERT_EQ(texts.size(), 8u);
  EXPECT_EQ(texts[0], "line 0");
  EXPECT_EQ(texts[2], "line 2");
  EXPECT_EQ(texts[3], "other code");
  EXPECT_EQ(texts[4], "second window (48 held back)");
  EXPECT_EQ(texts[5], "no note");
  const std::string note = " (1 held back)";
  EXPECT_EQ(texts[7], std::string(1023 - note.size(), 'y') + note);
}

}  // namespace
