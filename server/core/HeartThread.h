// The heart thread: while a client is connected it sets the named heart event
// "6482F480_D58A_4316_90E9_1ECEA7F9E9D9" once a second, so an outside watcher sees that the server
// serves a client. Nothing in the system resets or waits on the event.
//
// Threads: Start and Stop may be called on any thread (the connect and close handlers). The
// thread is detached and sleeps until its next beat or until Stop wakes it, so it returns at once
// when stopped. At most one thread runs: a Start that comes while the previous thread has not yet
// seen its stop keeps that thread beating (and starts none). Owner: the Conductor, for the life of
// the process (the detached thread uses the object).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>

#include "platform/Mutex.h"
#include "platform/NamedEvent.h"

namespace Sarvon {

class HeartThread {
 public:
  // beatMs: the time between beats, on the monotonic tick count (a test shortens it).
  explicit HeartThread(uint64_t beatMs = 1000);

  // Starts beating unless already beating; true when this call started it.
  bool Start();
  // Wakes the thread, which returns at once.
  void Stop();
  bool running() const;
  // Waits up to timeoutMs until no heart thread runs; false when one still does.
  bool WaitForThreadEnd(uint32_t timeoutMs) const;
  // False when the named event could not be made; the thread then only prints its beats.
  bool hasEvent() const { return event_ != nullptr; }

 private:
  void Run();

  const uint64_t beatMs_;
  std::shared_ptr<platform::NamedEvent> event_;
  mutable platform::Mutex lock_;
  mutable std::condition_variable changed_;  // Stop, and the thread's end
  bool running_ GUARDED_BY(lock_) = false;
  bool threadAlive_ GUARDED_BY(lock_) = false;
};

}  // namespace Sarvon
