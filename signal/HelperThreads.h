// The short-lived threads of one control: the fall-back close after "PC_disconnect" and the
// re-submission of a pending session key after a reconnection. Owned by the control.
//
// Stop ends their waits (Sleep returns early) and joins them, so that none of them runs once
// the last control is released and the library may be unloaded. A helper that calls Stop
// itself (through a callback that releases the control) cannot wait for itself: it is handed
// to the ThreadReaper, which joins it later.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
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

  // Ends every Sleep and joins every helper but the calling one. Later Starts fail. Any thread;
  // safe to call more than once.
  void Stop() EXCLUDES(lock_);

 private:
  struct Helper {
    std::thread thread;
    // Set by the thread when its body has returned; shared, since Stop may drop the record
    // while the thread that called it is still on its way out.
    std::shared_ptr<std::atomic<bool>> done;
  };

  // Joins the helpers whose bodies have returned.
  void JoinFinished() EXCLUDES(lock_);

  mutable platform::Mutex lock_;
  std::condition_variable wake_;
  bool stopping_ GUARDED_BY(lock_) = false;
  std::list<Helper> helpers_ GUARDED_BY(lock_);
};

}  // namespace Sarvon
