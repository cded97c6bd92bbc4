#include "platform/Mutex.h"

#include <chrono>
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

namespace platform {
namespace {

struct Shared {
  Mutex lock;
  std::condition_variable changed;
  bool ready GUARDED_BY(lock) = false;
};

// True when another thread can take the lock right now.
bool FreeForOthers(Mutex* lock) {
  bool taken = false;
  std::thread other([&] {
    if (lock->TryLock()) {
      taken = true;
      lock->Unlock();
    }
  });
  other.join();
  return taken;
}

// A wait lets go of the lock, so the thread that changes the condition can take it; the waiter
// holds it again when it sees the change.
TEST(MutexTest, WaitReleasesTheLockUntilTheConditionHolds) {
  Shared shared;
  std::thread setter([&shared] {
    MutexLock hold(&shared.lock);
    shared.ready = true;
    shared.changed.notify_all();
  });
  {
    MutexLock hold(&shared.lock);
    EXPECT_TRUE(hold.WaitFor(&shared.changed, std::chrono::seconds(10),
                             [&shared]() REQUIRES(shared.lock) { return shared.ready; }));
    EXPECT_FALSE(FreeForOthers(&shared.lock));
  }
  setter.join();
  EXPECT_TRUE(FreeForOthers(&shared.lock));
}

TEST(MutexTest, UnlockAndLockInsideTheScope) {
  Mutex lock;
  MutexLock hold(&lock);
  hold.Unlock();
  EXPECT_TRUE(FreeForOthers(&lock));
  hold.Lock();
  EXPECT_FALSE(FreeForOthers(&lock));
}

}  // namespace
}  // namespace platform
