/*
 * Runs one detached thread that sets a named event at a fixed interval while running_ holds. Start
 * and Stop only flip running_ under lock_ and wake the thread through changed_. threadAlive_ tells
 * Start whether a thread is still there to reuse, and lets WaitForThreadEnd see that thread
 * finish.
 */
#include "server/core/HeartThread.h"

#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "platform/Clock.h"

namespace Sarvon {
namespace {

constexpr char kHeartEventName[] = "6482F480_D58A_4316_90E9_1ECEA7F9E9D9";

}  // namespace

HeartThread::HeartThread(uint64_t beatMs)
    : beatMs_(beatMs), event_(platform::NamedEvent::Create(kHeartEventName, true, false)) {}

bool HeartThread::Start() {
  platform::MutexLock hold(&lock_);
  if (running_)
    return false;
  running_ = true;
  // The previous thread has not returned yet: it sees the flag set again and goes on.
  if (threadAlive_)
    return true;
  // std::thread throws std::system_error when no thread can be made. running_ is reset so that a
  // later Start may try again.
  try {
    std::thread(&HeartThread::Run, this).detach();
  } catch (const std::system_error&) {
    running_ = false;
    return false;
  }
  threadAlive_ = true;
  return true;
}

void HeartThread::Stop() {
  {
    platform::MutexLock hold(&lock_);
    running_ = false;
  }
  changed_.notify_all();
}

bool HeartThread::running() const {
  platform::MutexLock hold(&lock_);
  return running_;
}

bool HeartThread::WaitForThreadEnd(uint32_t timeoutMs) const {
  platform::MutexLock hold(&lock_);
  return hold.WaitFor(&changed_, std::chrono::milliseconds(timeoutMs),
                      [this]() REQUIRES(lock_) { return !threadAlive_; });
}

void HeartThread::Run() {
  // The first beat comes at once; then one every beatMs_ on the monotonic clock.
  platform::MutexLock hold(&lock_);
  uint64_t last = 0;
  bool first = true;
  while (running_) {
    const uint64_t now = platform::TickCount64();
    // first forces the opening beat even when the tick count is still below beatMs_. Otherwise a
    // beat is due once beatMs_ has passed. For example, with beatMs_ 1000, last 5000 and now 5400,
    // the wait below lasts 600 ms.
    if (first || now - last >= beatMs_) {
      first = false;
      last = now;
      // The lock is dropped around the event and the print, so Start, Stop and running() are not
      // held up by them.
      hold.Unlock();
      if (event_)
        event_->Set();
      printf("[sarvon]set heart event \n");
      hold.Lock();
      continue;
    }
    hold.WaitFor(&changed_, std::chrono::milliseconds(last + beatMs_ - now),
                 [this]() REQUIRES(lock_) { return !running_; });
  }
  threadAlive_ = false;
  changed_.notify_all();
}

}  // namespace Sarvon
