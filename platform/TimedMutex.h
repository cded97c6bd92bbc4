// A lock taken with a bounded wait, as the product waits for its Windows mutexes
// (WaitForSingleObject with a time-out), and the scoped holder that releases it. Built on a
// condition variable rather than std::timed_mutex, whose timed wait (pthread_mutex_clocklock)
// ThreadSanitizer does not see, so that the thread tests can check its users. Not recursive; any
// thread may release what another took.
//
//     if (!lock_.TryLockFor(std::chrono::milliseconds(1000)))
//       return;  // the wait ran out
//     platform::TimedMutexLock hold(&lock_);  // released on every path out
#pragma once

#include <chrono>
#include <condition_variable>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace platform {

class CAPABILITY("mutex") TimedMutex {
 public:
  TimedMutex() = default;
  TimedMutex(const TimedMutex&) = delete;
  TimedMutex& operator=(const TimedMutex&) = delete;

  // True when the lock was taken within timeout.
  bool TryLockFor(std::chrono::milliseconds timeout) TRY_ACQUIRE(true);
  void Unlock() RELEASE();

 private:
  Mutex lock_;
  std::condition_variable released_;
  bool held_ GUARDED_BY(lock_) = false;
};

// Takes over a TimedMutex the caller has just taken and releases it at the end of the scope.
class SCOPED_CAPABILITY TimedMutexLock {
 public:
  explicit TimedMutexLock(TimedMutex* mutex) REQUIRES(mutex) : mutex_(mutex) {}
  ~TimedMutexLock() RELEASE() { mutex_->Unlock(); }
  TimedMutexLock(const TimedMutexLock&) = delete;
  TimedMutexLock& operator=(const TimedMutexLock&) = delete;

 private:
  TimedMutex* const mutex_;
};

}  // namespace platform
