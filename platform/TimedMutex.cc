/*
 * Waits on released_ until held_ is clear, then sets it; Unlock clears it under lock_ and wakes
 * one waiter.
 */
#include "platform/TimedMutex.h"

namespace platform {

bool TimedMutex::TryLockFor(std::chrono::milliseconds timeout) {
  MutexLock hold(&lock_);
  if (!hold.WaitFor(&released_, timeout, [this]() REQUIRES(lock_) { return !held_; }))
    return false;
  held_ = true;
  return true;
}

void TimedMutex::Unlock() {
  {
    MutexLock hold(&lock_);
    held_ = false;
  }
  released_.notify_one();
}

}  // namespace platform
