// Sends in order from a thread of its own. The agent's events arrive on its WebSocket thread,
// which must not wait on its own connections; answers are queued here instead.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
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

  // Any thread.
  void Post(std::function<void()> job);

 private:
  void Run();

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;  // guarded by lock_
  bool stopping_ = false;                   // guarded by lock_
  std::thread thread_;
};

}  // namespace outside
