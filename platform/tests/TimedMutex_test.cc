#include "platform/TimedMutex.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace platform {
namespace {

using std::chrono::milliseconds;

// True when another thread takes the lock within the wait (and gives it back).
bool OtherThreadTakes(TimedMutex* lock, milliseconds wait) {
  bool taken = false;
  std::thread other([&] {
    if (lock->TryLockFor(wait)) {
      taken = true;
      lock->Unlock();
    }
  });
  other.join();
  return taken;
}

TEST(TimedMutexTest, HeldLockRefusesAWaiterUntilTheScopeEnds) {
  TimedMutex lock;
  {
    if (!lock.TryLockFor(milliseconds(0)))
      FAIL() << "a free lock was refused";
    TimedMutexLock hold(&lock);
    EXPECT_FALSE(OtherThreadTakes(&lock, milliseconds(20)));
    EXPECT_FALSE(lock.TryLockFor(milliseconds(0))) << "not recursive";
  }
  EXPECT_TRUE(OtherThreadTakes(&lock, milliseconds(0)));
}

// A waiter gets the lock as soon as the thread holding it lets go, and the lock may be released
// by a thread other than the one that took it.
// The analysis follows a lock within one function; here one thread takes it and another lets go.
void TakeHereReleaseElsewhere(TimedMutex* lock, bool* taken) NO_THREAD_SAFETY_ANALYSIS {
  ASSERT_TRUE(lock->TryLockFor(milliseconds(0)));
  std::thread waiter([&] {
    if (lock->TryLockFor(std::chrono::seconds(30))) {
      *taken = true;
      lock->Unlock();
    }
  });
  std::thread([&]() NO_THREAD_SAFETY_ANALYSIS { lock->Unlock(); }).join();
  waiter.join();
}

TEST(TimedMutexTest, WaiterTakesTheLockWhenAnotherThreadReleasesIt) {
  TimedMutex lock;
  bool taken = false;
  TakeHereReleaseElsewhere(&lock, &taken);
  EXPECT_TRUE(taken);
}

}  // namespace
}  // namespace platform
