// Sends in order from a thread of its own, and runs jobs after a delay. The agent's events arrive
// on its WebSocket thread, which must not wait on its own connections; answers are queued here
// instead.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace outside {

class Outbox {
 public:
  Outbox();
  // Runs what is queued, then joins the thread.
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Any thread. Jobs run in the order of their time, and of their posting for one time.
  void Post(std::function<void()> job);
  void PostAfter(int delayMs, std::function<void()> job);

 private:
  void Run();

  std::mutex lock_;
  std::condition_variable changed_;
  using Clock = std::chrono::steady_clock;
  std::multimap<Clock::time_point, std::function<void()>> jobs_;  // guarded by lock_
  bool stopping_ = false;                                         // guarded by lock_
  std::thread thread_;
};

}  // namespace outside
