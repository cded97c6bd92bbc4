#include "outside/agent/Outbox.h"

#include <cstdio>
#include <exception>
#include <iterator>

namespace outside {

Outbox::Outbox() : thread_(&Outbox::Run, this) {}

Outbox::~Outbox() {
  {
    platform::MutexLock hold(&lock_);
    stopping_ = true;
    // What waits for its time is dropped; what is due still goes out.
    for (auto it = jobs_.begin(); it != jobs_.end();)
      it = it->first > Clock::now() ? jobs_.erase(it) : std::next(it);
  }
  changed_.notify_all();
  thread_.join();
}

void Outbox::Post(std::function<void()> job) {
  PostAfter(0, std::move(job));
}

void Outbox::PostAfter(int delayMs, std::function<void()> job) {
  {
    platform::MutexLock hold(&lock_);
    if (stopping_)
      return;
    jobs_.emplace(Clock::now() + std::chrono::milliseconds(delayMs), std::move(job));
  }
  changed_.notify_all();
}

void Outbox::Run() {
  platform::MutexLock hold(&lock_);
  for (;;) {
    hold.Wait(&changed_, [&]() REQUIRES(lock_) { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty())
      return;
    // A copy: the wait reads its deadline again after waking, and the destructor may have erased
    // the job meanwhile.
    const Clock::time_point due = jobs_.begin()->first;
    if (due > Clock::now()) {
      hold.WaitUntil(&changed_, due);
      continue;
    }
    std::function<void()> job = std::move(jobs_.begin()->second);
    jobs_.erase(jobs_.begin());
    hold.Unlock();
    // One failed job must not end the thread that sends everything after it.
    try {
      job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "signal agent: a queued send failed: %s\n", e.what());
    }
    hold.Lock();
  }
}

}  // namespace outside
