// Locks the thread-safety analysis understands: platform::Mutex (a std::mutex) with its scoped
// holder MutexLock, and platform::SharedMutex (a std::shared_mutex) with WriterLock and
// ReaderLock. Fields they guard say so with GUARDED_BY (platform/ThreadAnnotations.h).
//
// Waiting on a condition: MutexLock::Wait* release the lock while waiting and hold it again when
// they return, as std::condition_variable does. A predicate that reads guarded fields says that it
// runs with the lock held:
//     lock.Wait(&changed_, [this]() REQUIRES(lock_) { return stopping_; });
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "platform/ThreadAnnotations.h"

namespace platform {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  bool TryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex for its lifetime; Unlock and Lock let go of it and take it again inside that.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mutex) ACQUIRE(mutex) : lock_(mutex->mutex_) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() RELEASE() { lock_.unlock(); }
  void Lock() ACQUIRE() { lock_.lock(); }

  void Wait(std::condition_variable* condition) { condition->wait(lock_); }
  template <typename Predicate>
  void Wait(std::condition_variable* condition, Predicate done) {
    condition->wait(lock_, done);
  }
  // The predicate's last value: false when the time ran out first.
  template <typename Rep, typename Period, typename Predicate>
  bool WaitFor(std::condition_variable* condition,
               const std::chrono::duration<Rep, Period>& timeout,
               Predicate done) {
    return condition->wait_for(lock_, timeout, done);
  }
  template <typename Clock, typename Duration, typename Predicate>
  bool WaitUntil(std::condition_variable* condition,
                 const std::chrono::time_point<Clock, Duration>& deadline,
                 Predicate done) {
    return condition->wait_until(lock_, deadline, done);
  }
  template <typename Rep, typename Period>
  std::cv_status WaitFor(std::condition_variable* condition,
                         const std::chrono::duration<Rep, Period>& timeout) {
    return condition->wait_for(lock_, timeout);
  }
  template <typename Clock, typename Duration>
  std::cv_status WaitUntil(std::condition_variable* condition,
                           const std::chrono::time_point<Clock, Duration>& deadline) {
    return condition->wait_until(lock_, deadline);
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

class CAPABILITY("shared mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  void LockShared() ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void UnlockShared() RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

// Holds a SharedMutex alone for its lifetime.
class SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex* mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_->Lock(); }
  ~WriterLock() RELEASE() { mutex_->Unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex* const mutex_;
};

// Holds a SharedMutex shared with other readers for its lifetime.
class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex* mutex) ACQUIRE_SHARED(mutex) : mutex_(mutex) {
    mutex_->LockShared();
  }
  ~ReaderLock() RELEASE() { mutex_->UnlockShared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex* const mutex_;
};

}  // namespace platform
