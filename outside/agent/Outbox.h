// Sends in order from a thread of its own, and runs jobs after a delay. The agent's events arrive
// on its WebSocket thread, which must not wait on its own connections; answers are queued here
// instead.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <thread>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace outside {

class Outbox {
 public:
  Outbox();
  // Runs the jobs that are due, drops those still waiting for their time, then joins the thread.
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Any thread. Jobs run in the order of their time, and of their posting for one time.
  void Post(std::function<void()> job) EXCLUDES(lock_);
  void PostAfter(int delayMs, std::function<void()> job) EXCLUDES(lock_);

 private:
  void Run() EXCLUDES(lock_);

  platform::Mutex lock_;
  std::condition_variable changed_;  // waited on with lock_
  using Clock = std::chrono::steady_clock;
  std::multimap<Clock::time_point, std::function<void()>> jobs_ GUARDED_BY(lock_);
  bool stopping_ GUARDED_BY(lock_) = false;
  std::thread thread_;
};

}  // namespace outside
