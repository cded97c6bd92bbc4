// The control's helper threads: Stop ends their waits and returns only once they have ended, also
// when a helper stops them itself.
#include "signal/HelperThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "signal/ThreadReaper.h"

namespace Sarvon {
namespace {

using Clock = std::chrono::steady_clock;

TEST(HelperThreads, StopEndsAWaitAndJoinsTheHelper) {
  HelperThreads helpers;
  std::promise<void> sleeping;
  std::atomic<bool> slept{true};
  std::atomic<bool> ended{false};
  ASSERT_TRUE(helpers.Start([&] {
    sleeping.set_value();
    slept = helpers.Sleep(60000);
    ended = true;
  }));
  sleeping.get_future().wait();
  Clock::time_point start = Clock::now();
  helpers.Stop();
  EXPECT_TRUE(ended) << "Stop returned before the helper ended";
  EXPECT_FALSE(slept) << "the wait was not ended by Stop";
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(helpers.Stopping());
  EXPECT_FALSE(helpers.Start([] {}));
  EXPECT_FALSE(helpers.Sleep(1));
}

// A helper that releases the last control from inside its own work: Stop cannot join the
// calling thread, and the helpers are then freed on that very thread.
TEST(HelperThreads, AHelperMayStopAndFreeItsOwnHelpers) {
  auto helpers = std::make_shared<HelperThreads>();
  std::atomic<bool> otherEnded{false};
  ASSERT_TRUE(helpers->Start([&otherEnded, h = helpers.get()] {
    h->Sleep(60000);
    otherEnded = true;
  }));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> done;
  ASSERT_TRUE(helpers->Start([owner = helpers, released, &done]() mutable {
    released.wait();
    owner->Stop();  // joins the other helper, not this one
    owner.reset();  // the last holder: the helpers are freed here
    done.set_value();
  }));
  std::weak_ptr<HelperThreads> weak = helpers;
  helpers.reset();
  release.set_value();
  done.get_future().wait();
  EXPECT_TRUE(otherEnded);
  EXPECT_TRUE(weak.expired());
  ThreadReaper::JoinAll();  // the helper that stopped itself
}

// A helper held in a host callback: Stop waits only its limit, hands the helper to the reaper
// and returns; once the callback returns the reaper joins it.
TEST(HelperThreads, StopWaitsOnlyItsLimitForAHelperInACallback) {
  HelperThreads helpers;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> ended{false};
  ASSERT_TRUE(helpers.Start([&, released] {
    entered.set_value();
    released.wait();  // a callback that does not return in time
    ended = true;
  }));
  entered.get_future().wait();
  helpers.Stop(20);
  EXPECT_FALSE(ended) << "Stop waited for the callback";
  release.set_value();
  ThreadReaper::JoinAll();
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace Sarvon
