// The event log's waits: they see events added on other threads in their order, run out at their
// bound, and see a condition that changes outside the log without an event.
#include "tests/support/EventLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {
namespace {

TEST(EventLog, WaitsForEventsOfSeveralThreadsAndKeepsEachThreadsOrder) {
  EventLog<std::pair<int, int>> log;
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kEach; ++i)
        log.Add({t, i});
    });
  }
  EXPECT_TRUE(log.WaitForCount(kThreads * kEach));
  for (std::thread& thread : threads)
    thread.join();
  std::vector<int> next(kThreads, 0);
  for (const auto& [thread, index] : log.Events())
    EXPECT_EQ(index, next[thread]++) << "thread " << thread;
  EXPECT_EQ(log.Count(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(log.CountIf([](const std::pair<int, int>& e) { return e.first == 2; }),
            static_cast<size_t>(kEach));
}

TEST(EventLog, AWaitThatIsNotMetReturnsFalseAtItsBound) {
  EventLog<std::string> log;
  log.Add("one");
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(log.WaitForCount(2, 50));
  EXPECT_FALSE(
      log.WaitFor([](const std::vector<std::string>& e) { return e.back() == "two"; }, 50));
  const auto spent = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(spent, std::chrono::milliseconds(100));
  EXPECT_LT(spent, std::chrono::seconds(5));  // bounded, not the default wait
  EXPECT_TRUE(log.WaitForCount(1, 0));        // what already holds needs no time
}

TEST(EventLog, SeesAConditionOutsideTheLogAndWakesOnUpdate) {
  EventLog<int> log;
  std::atomic<bool> flag{false};
  std::thread setter([&] { flag = true; });  // no event: the wait must still see it
  EXPECT_TRUE(log.WaitFor([&](const std::vector<int>&) { return flag.load(); }));
  setter.join();

  log.Add(1);
  std::thread updater([&] { log.Update([](std::vector<int>& events) { events.back() = 7; }); });
  EXPECT_TRUE(log.WaitFor([](const std::vector<int>& e) { return e.size() == 1 && e[0] == 7; }));
  updater.join();
}

}  // namespace
}  // namespace testing_support
