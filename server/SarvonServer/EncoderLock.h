// The encoder adapter's lock: taken with a bounded wait, as the adapter waits for its Windows
// mutex. Built on a condition variable rather than std::timed_mutex, whose timed wait
// (pthread_mutex_clocklock) ThreadSanitizer does not see, so that the thread tests can check the
// adapter. Not recursive; any thread may release what another took.
#pragma once

#include <chrono>
#include <condition_variable>

#include "platform/Mutex.h"

namespace Sarvon {

class EncoderLock {
 public:
  // True when the lock was taken within timeout.
  bool TryLockFor(std::chrono::milliseconds timeout);
  void Unlock();

 private:
  platform::Mutex lock_;
  std::condition_variable released_;
  bool held_ GUARDED_BY(lock_) = false;
};

}  // namespace Sarvon
