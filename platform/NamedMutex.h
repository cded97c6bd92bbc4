// Named mutex (CreateMutexW / OpenMutexW / WaitForSingleObject / ReleaseMutex) scoped to the
// POSIX session, or to the machine with the "Global\" prefix ("Session\<sid>\" reaches another
// session's names; see NamedObject.h).
//
// The mutex exists while any live process has a handle to it. Ownership is an exclusive lock on a
// file, which the kernel drops when the owning process dies; an owner mark in a shared mapping of
// that file, set while owned, then tells the next owner kWaitAbandoned. Taking and releasing an
// uncontended mutex costs two flock calls and no file write. Ownership is per thread and recursive,
// as on Windows, but it is kept per handle: a thread that owns the mutex through one handle waits
// like any other thread on a second handle of the same mutex (Windows would let it through), so a
// thread never waits on a mutex through a second handle while it owns it through the first.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/Mutex.h"
#include "platform/NamedObject.h"
#include "platform/WaitResult.h"

namespace platform {

class NamedMutex {
 public:
  // Creates the mutex or opens the existing one. When it existed, the handle is returned and the
  // last error is 183 (ERROR_ALREADY_EXISTS) and initialOwner is ignored; otherwise the last error
  // is 0. Null with the last error set on failure (see NamedObject::Create).
  static std::unique_ptr<NamedMutex> Create(const std::string& name, bool initialOwner);

  // Opens an existing mutex; null with last error 2 (ERROR_FILE_NOT_FOUND) when none exists.
  static std::unique_ptr<NamedMutex> Open(const std::string& name);

  // Closing the handle gives up an ownership it still holds (another waiter sees it abandoned).
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Waits up to timeoutMs (kInfinite: no bound) to own the mutex: kWaitObject0, kWaitAbandoned,
  // kWaitTimeout, or kWaitFailed with the last error.
  uint32_t Wait(uint32_t timeoutMs);

  // Gives up one level of ownership; false with last error 288 (ERROR_NOT_OWNER) when the calling
  // thread does not own it through this handle.
  bool Release();

 private:
  struct Shared;
  NamedMutex(std::unique_ptr<NamedObject> object, Shared* shared)
      : object_(std::move(object)), shared_(shared) {}
  // Maps the state of a new or opened object; null with the last error set on failure.
  static std::unique_ptr<NamedMutex> Map(std::unique_ptr<NamedObject> object);
  uint32_t LockFile(uint32_t timeoutMs);

  std::unique_ptr<NamedObject> object_;
  Shared* const shared_;  // the state file's mapping, for the handle's life
  // Threads of this process that share the handle take turns here before the file lock, which
  // does not tell threads of one process apart.
  Mutex lock_;
  std::condition_variable released_;
  std::thread::id owner_ GUARDED_BY(lock_);
  bool claimed_ GUARDED_BY(lock_) = false;  // a thread owns the handle or takes the file lock
  uint32_t depth_ GUARDED_BY(lock_) = 0;
};

}  // namespace platform
