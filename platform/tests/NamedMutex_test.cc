/*
 * Tests NamedMutex, a named mutex with Windows semantics. Ownership is per thread and recursive,
 * only the owner may release, and the mutex becomes abandoned when an owning handle closes or its
 * process dies. Create returns an existing mutex of the same name and marks the case with
 * kErrorAlreadyExists. Names are case-sensitive and scoped to a session unless they carry
 * Global\\; another session's names are reached through Session\\<n>\\, and an event's name cannot
 * be reused for a mutex. Tool processes started in this session or in their own show how names
 * cross process and session bounds.
 */
#include "platform/NamedMutex.h"

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/LastError.h"
#include "platform/NamedEvent.h"
#include "platform/tests/support/ScopedPlatformRoot.h"
#include "platform/tests/support/ToolProcess.h"

namespace platform {
namespace {

using test::ToolProcess;

constexpr uint32_t kBound = 10000;  // ms; a bound for what should happen at once
// A fixed name used both by this process and by the tool processes.
constexpr char kServerMutex[] = "SARVONSERVER";

class NamedMutexTest : public ::testing::Test {
 protected:
  test::ScopedPlatformRoot root_;
};

TEST_F(NamedMutexTest, CreateReportsAnExistingMutexAsWindowsDoes) {
  // A nonzero starting value shows that Create sets kErrorSuccess itself instead of leaving the
  // last error untouched.
  SetLastError(99);
  auto first = NamedMutex::Create(kServerMutex, false);
  ASSERT_TRUE(first);
  EXPECT_EQ(GetLastError(), kErrorSuccess);

  auto second = NamedMutex::Create(kServerMutex, true);  // initial ownership is ignored
  ASSERT_TRUE(second);
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
  // first can still take the mutex at once, so the second Create did not take ownership.
  EXPECT_EQ(first->Wait(0), kWaitObject0);
  first->Release();

  EXPECT_TRUE(NamedMutex::Open(kServerMutex));
  EXPECT_FALSE(NamedMutex::Open("FBF5C1D6_3FDE_49FF_AB16_E53AF2028422"));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);

  // Names are case-sensitive, and the mutex goes with its last handle.
  EXPECT_TRUE(NamedMutex::Create("sarvonserver", false));
  EXPECT_EQ(GetLastError(), kErrorSuccess);
  first.reset();
  second.reset();
  EXPECT_FALSE(NamedMutex::Open(kServerMutex));
  // Created again after its last handle closed, it is a fresh mutex with no kErrorAlreadyExists.
  EXPECT_TRUE(NamedMutex::Create(kServerMutex, false));
  EXPECT_EQ(GetLastError(), kErrorSuccess);
}

TEST_F(NamedMutexTest, BadNamesAndNamesOfOtherKindsFail) {
  // This event's name is the last case below, where a mutex of the same name fails with
  // kErrorInvalidHandle.
  auto event = NamedEvent::Create("75DCB6A8_7740_45CA_8A01_5D5EFF8ABE9D", true, false);
  ASSERT_TRUE(event);
  // An empty name, bare or after a prefix, gives kErrorInvalidParameter. A backslash that does not
  // form a known prefix gives kErrorPathNotFound: an unknown first part, a Session part without
  // digits, or a Session number with no name after it.
  struct Case {
    std::string name;
    uint32_t error;
  } cases[] = {
      {"", kErrorInvalidParameter},
      {"Local\\", kErrorInvalidParameter},
      {"a\\b", kErrorPathNotFound},
      {"Session\\x\\m", kErrorPathNotFound},
      {"Session\\\\m", kErrorPathNotFound},
      {"Session\\12", kErrorPathNotFound},
      {"Session\\12\\", kErrorInvalidParameter},
      {"75DCB6A8_7740_45CA_8A01_5D5EFF8ABE9D", kErrorInvalidHandle},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(NamedMutex::Create(c.name, false)) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  // Odd bytes and long names are fine: they are only names.
  const std::string odd = "Tolvane/..:*?\"<>| " + std::string(300, 'x');
  auto oddOne = NamedMutex::Create(odd, false);
  EXPECT_TRUE(oddOne);
  EXPECT_TRUE(NamedMutex::Open(odd));
  // Matching is exact, so one extra byte makes a different name.
  EXPECT_FALSE(NamedMutex::Open(odd + "y"));
  EXPECT_TRUE(NamedMutex::Open("Local\\" + odd));  // the session's namespace is the default
}

TEST_F(NamedMutexTest, OwnershipIsPerThreadAndRecursive) {
  // Created with initial ownership, so the creating thread already owns it once.
  auto mutex = NamedMutex::Create("m", true);
  ASSERT_TRUE(mutex);
  EXPECT_EQ(mutex->Wait(0), kWaitObject0);  // recursion: owned twice now
  auto other = NamedMutex::Open("m");
  ASSERT_TRUE(other);

  // The future returned by std::async is waited on at once by get, so the checks run on another
  // thread and finish before the main thread continues.
  std::async(std::launch::async, [&] {
    EXPECT_EQ(mutex->Wait(20), kWaitTimeout) << "same handle, other thread";
    EXPECT_EQ(other->Wait(20), kWaitTimeout) << "other handle";
    SetLastError(0);
    // Only the owning thread may release, even through the very handle that owns the mutex.
    EXPECT_FALSE(mutex->Release());
    EXPECT_EQ(GetLastError(), 288u);  // ERROR_NOT_OWNER
  }).get();

  // Two releases undo the two acquisitions, and a third is refused because the thread no longer
  // owns the mutex.
  EXPECT_TRUE(mutex->Release());
  EXPECT_EQ(other->Wait(20), kWaitTimeout) << "still owned once";
  EXPECT_TRUE(mutex->Release());
  EXPECT_FALSE(mutex->Release());

  // Handed over: a waiting thread gets it as soon as it is released.
  ASSERT_EQ(other->Wait(0), kWaitObject0);
  std::promise<void> waiting;
  auto waiter = std::async(std::launch::async, [&] {
    // The promise only shows that the waiter has started. If other is released before the waiter
    // blocks, the wait succeeds at once, so the result is the same either way.
    waiting.set_value();
    const uint32_t result = mutex->Wait(kBound);
    // The waiter releases before its thread ends, so the mutex is not left abandoned.
    mutex->Release();
    return result;
  });
  waiting.get_future().wait();
  EXPECT_TRUE(other->Release());
  EXPECT_EQ(waiter.get(), kWaitObject0);
}

// Owned at creation or by a wait, a handle closed while owning leaves the mutex abandoned to the
// next owner, once.
TEST_F(NamedMutexTest, AHandleClosedWhileOwningLeavesItAbandoned) {
  for (const bool initialOwner : {true, false}) {
    SCOPED_TRACE(initialOwner);
    // Each pass creates a fresh mutex, because next, the last handle of the previous one, went out
    // of scope at the end of that pass.
    auto owner = NamedMutex::Create("m", initialOwner);
    ASSERT_TRUE(owner);
    if (!initialOwner) {
      ASSERT_EQ(owner->Wait(0), kWaitObject0);
    }
    auto next = NamedMutex::Open("m");
    ASSERT_TRUE(next);
    // Closing the owning handle while it owns the mutex leaves the mutex abandoned.
    owner.reset();
    EXPECT_EQ(next->Wait(0), kWaitAbandoned);
    EXPECT_TRUE(next->Release());
    EXPECT_EQ(next->Wait(0), kWaitObject0);
    EXPECT_TRUE(next->Release());
  }
}

TEST_F(NamedMutexTest, ThreadsSharingAHandleExcludeEachOther) {
  auto mutex = NamedMutex::Create("counter", false);
  ASSERT_TRUE(mutex);
  // Plain ints that are read and written only while the mutex is held, so the mutex alone keeps
  // them consistent.
  int inside = 0, most = 0, total = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // Inside a thread's lambda, ASSERT returns only from that lambda and ends just that
        // thread's loop.
        ASSERT_EQ(mutex->Wait(kBound), kWaitObject0);
        most = std::max(most, ++inside);
        ++total;
        --inside;
        mutex->Release();
      }
    });
  }
  for (auto& t : threads)
    t.join();
  // A maximum of 1 shows no two threads were ever inside at once, and 4 threads of 200 rounds give
  // 800.
  EXPECT_EQ(most, 1);
  EXPECT_EQ(total, 800);
}

TEST_F(NamedMutexTest, TheSessionBoundsTheName) {
  auto mutex = NamedMutex::Create(kServerMutex, false);
  auto global = NamedMutex::Create("Global\\TolvaneUpdaterV2-UI-S-1-5-21", false);
  ASSERT_TRUE(mutex && global);

  // The tool's exit code shows whether the name opened, and the second argument true puts the tool
  // in a session of its own.
  ToolProcess sameSession({"mutex-exists", kServerMutex});
  ToolProcess ownSession({"mutex-exists", kServerMutex}, true);
  ToolProcess ownSessionGlobal({"mutex-exists", "Global\\TolvaneUpdaterV2-UI-S-1-5-21"}, true);
  ASSERT_TRUE(sameSession.started() && ownSession.started() && ownSessionGlobal.started());
  EXPECT_EQ(sameSession.Finish(kBound), 0) << "exists";
  EXPECT_EQ(ownSession.Finish(kBound), 1) << "another session has its own names";
  EXPECT_EQ(ownSessionGlobal.Finish(kBound), 0) << "global names are the machine's";

  ToolProcess elsewhere({"hold-mutex", "FBF5C1D6_3FDE_49FF_AB16_E53AF2028422"}, true);
  ASSERT_EQ(elsewhere.ReadLine(kBound), "held 0");
  EXPECT_FALSE(NamedMutex::Open("FBF5C1D6_3FDE_49FF_AB16_E53AF2028422"));
  // The holder leads its own session, so its session number is its pid.
  auto reached = NamedMutex::Open("Session\\" + std::to_string(elsewhere.process().pid()) +
                                  "\\FBF5C1D6_3FDE_49FF_AB16_E53AF2028422");
  ASSERT_TRUE(reached) << "its session's names are reachable by number";
  EXPECT_EQ(reached->Wait(0), kWaitTimeout) << "and its owner holds it";
}

TEST_F(NamedMutexTest, AMutexOfAnotherProcessExistsAndAKilledHolderFreesIt) {
  ToolProcess holder({"hold-mutex", kServerMutex});
  ASSERT_TRUE(holder.started());
  // Waiting for the line ensures the holder owns the mutex before this process looks for it.
  ASSERT_EQ(holder.ReadLine(kBound), "held 0");

  auto mutex = NamedMutex::Create(kServerMutex, false);
  ASSERT_TRUE(mutex);
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
  // The holder owns the mutex, so a zero wait times out.
  EXPECT_EQ(mutex->Wait(0), kWaitTimeout);

  // Terminate kills the holder with code 1 while it still owns the mutex.
  ASSERT_TRUE(holder.process().Terminate(1));
  EXPECT_EQ(holder.Finish(kBound), 1);
  EXPECT_EQ(mutex->Wait(kBound), kWaitAbandoned);  // the holder died owning it
  EXPECT_TRUE(mutex->Release());
  EXPECT_EQ(mutex->Wait(0), kWaitObject0);  // released properly this time
  EXPECT_TRUE(mutex->Release());
}

TEST_F(NamedMutexTest, AMutexDiesWithItsOnlyProcess) {
  {
    // Inside this block the holder is the only process with the name, and a check process confirms
    // that the name exists.
    ToolProcess holder({"hold-mutex", kServerMutex});
    ASSERT_EQ(holder.ReadLine(kBound), "held 0");
    ToolProcess check({"mutex-exists", kServerMutex});
    EXPECT_EQ(check.Finish(kBound), 0);
    // As the sole holder, its death takes the mutex with it, and nothing is left to be abandoned.
    holder.process().Terminate(1);
    EXPECT_EQ(holder.Finish(kBound), 1);
  }
  EXPECT_FALSE(NamedMutex::Open(kServerMutex));
  auto mutex = NamedMutex::Create(kServerMutex, false);
  ASSERT_TRUE(mutex);
  EXPECT_EQ(GetLastError(), kErrorSuccess);
  EXPECT_EQ(mutex->Wait(0), kWaitObject0) << "a new mutex, not an abandoned one";
}

}  // namespace
}  // namespace platform
