// The heart thread: while a client is connected it sets the named heart event
// "6482F480_D58A_4316_90E9_1ECEA7F9E9D9" once a second, so an outside watcher sees that the server
// serves a client. Nothing in the system resets or waits on the event.
//
// Threads: Start and Stop may be called on any thread (the connect and close handlers). Start
// runs a detached thread only when none runs: the running flag is taken with a compare-and-set,
// so two connects at once start one thread, and a start that comes while the previous thread
// has not yet seen its stop keeps that thread. Owner: the Conductor, for the life of the process.
#pragma once

#include <atomic>
#include <memory>

#include "platform/NamedEvent.h"

namespace Sarvon {

class HeartThread {
 public:
  HeartThread();

  // Starts beating unless already beating; true when this call started the thread.
  bool Start();
  // The thread returns within about a millisecond.
  void Stop() { running_ = false; }
  bool running() const { return running_; }
  // False when the named event could not be made; the thread then only prints its beats.
  bool hasEvent() const { return event_ != nullptr; }

 private:
  void Run();

  std::shared_ptr<platform::NamedEvent> event_;
  std::atomic<bool> running_{false};
};

}  // namespace Sarvon
