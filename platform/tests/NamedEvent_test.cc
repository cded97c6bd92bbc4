/*
 * Tests NamedEvent, a named event that can be manual or auto reset, whose waits return
 * kWaitObject0 or kWaitTimeout, and whose set count records how often it has been set. Create and
 * Open report their outcome through GetLastError as Windows error numbers. Every test holds a
 * ScopedPlatformRoot for its whole run. Several tests start the test tool as a separate process,
 * to show that events are shared between processes and kept apart between sessions.
 */
#include "platform/NamedEvent.h"

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/LastError.h"
#include "platform/tests/support/ScopedPlatformRoot.h"
#include "platform/tests/support/ToolProcess.h"
#include "tests/support/Wait.h"

namespace platform {
namespace {

using test::ToolProcess;

constexpr uint32_t kBound = 10000;  // ms; a bound for what should happen at once
// A fixed name, shared with the tool processes that receive it as an argument.
constexpr char kHeartEvent[] = "6482F480_D58A_4316_90E9_1ECEA7F9E9D9";

class NamedEventTest : public ::testing::Test {
 protected:
  test::ScopedPlatformRoot root_;
};

TEST_F(NamedEventTest, CreateOpenAndTheirErrors) {
  // The second argument chooses manual reset and the third the initial state, so this event starts
  // set and stays set across waits.
  auto event = NamedEvent::Create(kHeartEvent, true, true);
  ASSERT_TRUE(event);
  EXPECT_EQ(GetLastError(), kErrorSuccess);
  EXPECT_TRUE(event->IsSet());
  EXPECT_EQ(event->SetCount(), 0u) << "the initial state is not a set";

  auto again = NamedEvent::Create(kHeartEvent, false, false);  // flags of an existing one ignored
  ASSERT_TRUE(again);
  // Create on an existing name still returns a handle, but marks the case with
  // kErrorAlreadyExists.
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
  EXPECT_TRUE(again->IsSet());
  // Both waits succeed, so the existing event's manual reset governs, not the auto reset requested
  // here.
  EXPECT_EQ(again->Wait(0), kWaitObject0);
  EXPECT_EQ(again->Wait(0), kWaitObject0) << "still manual reset";

  EXPECT_FALSE(NamedEvent::Open("89B1BED4_233F_4657_AA5D_E2CB3718F9C8"));
  // A name nobody created fails to open with kErrorFileNotFound.
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);

  // Dropping both handles removes the event, so the next Create makes a new one that is unset and
  // raises no kErrorAlreadyExists.
  event.reset();
  again.reset();
  auto fresh = NamedEvent::Create(kHeartEvent, false, false);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(GetLastError(), kErrorSuccess);
  EXPECT_FALSE(fresh->IsSet()) << "a new event, not the state of the old one";
}

TEST_F(NamedEventTest, ManualResetStaysSetUntilReset) {
  auto event = NamedEvent::Create("manual", true, false);
  ASSERT_TRUE(event);
  // An unset event makes a 10 ms wait time out.
  EXPECT_EQ(event->Wait(10), kWaitTimeout);
  std::vector<std::future<uint32_t>> waiters;
  for (int i = 0; i < 3; ++i) {
    // Each waiter blocks for up to kBound, and get below collects all three futures while event is
    // still alive.
    waiters.push_back(std::async(std::launch::async, [&] { return event->Wait(kBound); }));
  }
  // A manual-reset set releases every waiter, whether it began waiting before or after this call.
  event->Set();
  for (auto& w : waiters)
    EXPECT_EQ(w.get(), kWaitObject0);
  EXPECT_TRUE(event->IsSet());
  event->Reset();
  EXPECT_FALSE(event->IsSet());
  EXPECT_EQ(event->Wait(10), kWaitTimeout);
}

TEST_F(NamedEventTest, AutoResetLetsOneWaiterThroughPerSet) {
  auto event = NamedEvent::Create("auto", false, false);
  // Two handles to one auto-reset event, one for each waiter, show that the rule holds across
  // handles.
  auto other = NamedEvent::Open("auto");
  ASSERT_TRUE(event && other);
  std::atomic<int> through{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&, i] {
      NamedEvent& handle = i == 0 ? *event : *other;
      if (handle.Wait(kBound) == kWaitObject0)
        ++through;
    });
  }
  event->Set();
  // One set lets exactly one through: the event is clear again once someone took it.
  testing_support::WaitUntil([&] { return through.load() != 0; }, kBound, 1);
  // The event reset itself when it let the first waiter through, so it now reads unset.
  EXPECT_FALSE(event->IsSet());
  EXPECT_EQ(through.load(), 1);
  // Setting through the other handle lets the second waiter through, because both handles name the
  // same event.
  other->Set();
  for (auto& w : waiters)
    w.join();
  EXPECT_EQ(through.load(), 2);
  // Both sets are counted, whichever handle made them.
  EXPECT_EQ(event->SetCount(), 2u);
}

TEST_F(NamedEventTest, AWatcherProcessCountsTheSets) {
  auto heart = NamedEvent::Create(kHeartEvent, true, false);
  ASSERT_TRUE(heart);
  ToolProcess watcher({"watch-event", kHeartEvent, "3", "10000"});
  // Waiting for this line first matters, because sets made before the watcher started would not be
  // counted.
  ASSERT_EQ(watcher.ReadLine(kBound), "watching");
  for (int i = 0; i < 3; ++i)
    heart->Set();  // the heart thread's sets, minus its second apart
  EXPECT_EQ(watcher.ReadLine(kBound), "sets 3");
  // The exit code is 0 here, against 1 in the next test, where the count stays at zero.
  EXPECT_EQ(watcher.Finish(kBound), 0);
}

TEST_F(NamedEventTest, AWatcherWaitsForTheNextSetWithABound) {
  auto heart = NamedEvent::Create(kHeartEvent, true, false);
  ASSERT_TRUE(heart);
  // The event is set before the watcher starts, and no further set follows.
  heart->Set();
  ToolProcess watcher({"watch-event", kHeartEvent, "1", "100"});
  ASSERT_EQ(watcher.ReadLine(kBound), "watching");
  EXPECT_EQ(watcher.ReadLine(kBound), "sets 0") << "earlier sets do not count";
  EXPECT_EQ(watcher.Finish(kBound), 1);

  // The second argument true starts the tool in a session of its own, where the plain name finds
  // nothing.
  ToolProcess elsewhere({"watch-event", kHeartEvent, "1", "100"}, true);
  EXPECT_EQ(elsewhere.ReadLine(kBound), "no event 2") << "another session has its own names";
  EXPECT_EQ(elsewhere.Finish(kBound), 1);
}

TEST_F(NamedEventTest, AWatcherReachesTheEventOfAServerInItsOwnSession) {
  ToolProcess server({"beat", kHeartEvent}, true);  // a session of its own: its sid is its pid
  ASSERT_EQ(server.ReadLine(kBound), "made");
  EXPECT_FALSE(NamedEvent::Open(kHeartEvent)) << "not in this session";
  // The prefix names the server's session by number, here its pid.
  auto heart =
      NamedEvent::Open("Session\\" + std::to_string(server.process().pid()) + "\\" + kHeartEvent);
  ASSERT_TRUE(heart);
  // Counting starts from whatever the server has already done, and each beat must raise the count
  // by one.
  uint64_t count = heart->SetCount();
  for (int beat = 1; beat <= 2; ++beat) {
    ASSERT_TRUE(server.WriteLine("beat"));
    // WaitForSetCountAbove waits until the count exceeds count and writes the new value back, so
    // the next pass waits for the next beat.
    EXPECT_TRUE(heart->WaitForSetCountAbove(count, kBound, &count));
    // The count equals beat, so the server set the event once per line and not when it created it.
    EXPECT_EQ(count, static_cast<uint64_t>(beat));
  }
  EXPECT_TRUE(heart->IsSet());
  // Closing its input is what the server waits for before it exits.
  server.CloseInput();
  EXPECT_EQ(server.Finish(kBound), 0);
}

TEST_F(NamedEventTest, AnotherProcessSetsTheEvent) {
  auto event = NamedEvent::Create("75DCB6A8_7740_45CA_8A01_5D5EFF8ABE9D", false, false);
  ASSERT_TRUE(event);
  // With auto reset, the other process's set stays pending until this waiter takes it, so the
  // order of waiting and setting does not matter.
  auto waiter = std::async(std::launch::async, [&] { return event->Wait(kBound); });
  ToolProcess setter({"set-event", "75DCB6A8_7740_45CA_8A01_5D5EFF8ABE9D"});
  EXPECT_EQ(setter.Finish(kBound), 0);
  EXPECT_EQ(waiter.get(), kWaitObject0);
  // The one set made by the tool is counted in this process.
  EXPECT_EQ(event->SetCount(), 1u);
}

}  // namespace
}  // namespace platform
