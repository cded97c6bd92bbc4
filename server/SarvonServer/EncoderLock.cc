/*
 * A flag under lock_ stands in for the lock, and waiters sleep on released_ until it clears.
 */
#include "server/SarvonServer/EncoderLock.h"

namespace Sarvon {

bool EncoderLock::TryLockFor(std::chrono::milliseconds timeout) {
  platform::MutexLock hold(&lock_);
  if (!hold.WaitFor(&released_, timeout, [this]() REQUIRES(lock_) { return !held_; }))
    return false;
  held_ = true;
  return true;
}

void EncoderLock::Unlock() {
  {
    platform::MutexLock hold(&lock_);
    held_ = false;
  }
  // The notify comes after lock_ is dropped. One waiter suffices, since only one can take the
  // flag.
  released_.notify_one();
}

}  // namespace Sarvon
