// The short-lived threads of one control: the fall-back close after "PC_disconnect" and the
// re-submission of a pending session key after a reconnection. Owned by the control.
//
// Stop ends their waits (Sleep returns early) and joins them, so that none of them runs once
// the last control is released and the library may be unloaded. A helper that calls Stop
// itself (through a callback that releases the control) cannot wait for itself, and a helper
// still inside a host callback when Stop's wait runs out is not waited for longer: both are
// handed to the ThreadReaper, which joins them later (at the latest when the library is
// unloaded). The threads are named "signal-helper".
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Mutex.h"

namespace Sarvon {

class HelperThreads {
 public:
  HelperThreads() = default;
  ~HelperThreads();  // Stop
  HelperThreads(const HelperThreads&) = delete;
  HelperThreads& operator=(const HelperThreads&) = delete;

  // Runs body on a new thread; false once stopping or when no thread can be made. Any thread.
  bool Start(std::function<void()> body) EXCLUDES(lock_);

  // Waits ms milliseconds on the steady clock; false when Stop ended the wait early.
  bool Sleep(int ms) EXCLUDES(lock_);

  // True once Stop has begun. Any thread.
  bool Stopping() const EXCLUDES(lock_);

  // How long Stop waits for the helpers' bodies to return.
  static constexpr int kStopWaitMs = 2000;

  // Ends every Sleep and joins every helper but the calling one whose body returns within
  // waitMs. Later Starts fail. Any thread; safe to call more than once.
  void Stop(int waitMs = kStopWaitMs) EXCLUDES(lock_);

 private:
  // Set by each thread when its body has returned; shared, since Stop may drop the records
  // while a thread is still on its way out.
  struct Finish {
    std::mutex lock;
    std::condition_variable changed;
  };
  struct Helper {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;  // written under finish_->lock
  };

  // Joins the helpers whose bodies have returned.
  void JoinFinished() EXCLUDES(lock_);

  mutable platform::Mutex lock_;
  std::condition_variable wake_;
  bool stopping_ GUARDED_BY(lock_) = false;
  std::list<Helper> helpers_ GUARDED_BY(lock_);
  const std::shared_ptr<Finish> finish_ = std::make_shared<Finish>();
};

}  // namespace Sarvon
