/*
 * Runs a detached loop that sets the heart event and prints a line about once a second while
 * running_ holds. Start uses compare-and-set so that only one loop runs, and Stop only clears the
 * flag.
 */
#include "server/SarvonServer/HeartThread.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/Clock.h"

namespace Sarvon {
namespace {

constexpr char kHeartEventName[] = "6482F480_D58A_4316_90E9_1ECEA7F9E9D9";
constexpr uint64_t kBeatMs = 1000;

}  // namespace

HeartThread::HeartThread() : event_(platform::NamedEvent::Create(kHeartEventName, true, false)) {}

bool HeartThread::Start() {
  bool idle = false;
  if (!running_.compare_exchange_strong(idle, true))
    return false;
  // Run keeps using this, so the HeartThread must outlive the detached thread.
  std::thread(&HeartThread::Run, this).detach();
  return true;
}

void HeartThread::Run() {
  // The first beat comes at once; then one a second on the monotonic clock.
  uint64_t last = 0;
  bool first = true;
  while (running_) {
    uint64_t now = platform::TickCount64();
    // Takes the unsigned difference of monotonic ticks. Between beats the loop sleeps 1 ms per
    // check.
    if (first || now - last >= kBeatMs) {
      first = false;
      last = now;
      if (event_)
        event_->Set();
      printf("[sarvon]set heart event \n");
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

}  // namespace Sarvon
