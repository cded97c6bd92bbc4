// What a test collects from the threads of the code under test (callbacks, observers, sinks): the
// events in the order they came, and bounded waits for a number of them or for a condition over
// them. The test's own waits go through here, so a test keeps no lock or wake-up of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "tests/support/Wait.h"

namespace testing_support {

// Add and Update: any thread (the code's callbacks). The waits and the readers: any thread, in
// practice the test's own; a wait made on the thread that would add the awaited event times out.
template <typename Event>
class EventLog {
 public:
  static constexpr int kWaitMs = 10000;

  EventLog() = default;
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Keeps event and wakes the waits.
  void Add(Event event) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      events_.push_back(std::move(event));
    }
    changed_.notify_all();
  }

  // Runs change(events) under the log's lock and wakes the waits: for a record that rewrites what
  // is kept (the latest state only, a counter) rather than adding to it.
  void Update(const std::function<void(std::vector<Event>&)>& change) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      change(events_);
    }
    changed_.notify_all();
  }

  // Waits until at least count events are kept; false after timeoutMs.
  bool WaitForCount(size_t count, int timeoutMs = kWaitMs) const {
    return WaitFor([count](const std::vector<Event>& events) { return events.size() >= count; },
                   timeoutMs);
  }

  // Waits until holds(events) is true; false after timeoutMs. holds runs under the log's lock
  // (it must not call the log) at each event and at least every few milliseconds, so a condition
  // that also reads state kept outside the log (an atomic flag) is seen without an event.
  bool WaitFor(const std::function<bool(const std::vector<Event>&)>& holds,
               int timeoutMs = kWaitMs) const {
    std::unique_lock<std::mutex> hold(lock_);
    return WaitUntil([&] { return holds(events_); }, timeoutMs,
                     [&] { changed_.wait_for(hold, std::chrono::milliseconds(kRecheckMs)); });
  }

  // A copy of the events kept so far.
  std::vector<Event> Events() const {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> hold(lock_);
    return events_.size();
  }
  // How many kept events match.
  size_t CountIf(const std::function<bool(const Event&)>& match) const {
    std::lock_guard<std::mutex> hold(lock_);
    size_t n = 0;
    for (const Event& event : events_)
      n += match(event) ? 1 : 0;
    return n;
  }

 private:
  static constexpr int kRecheckMs = 5;

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;  // guarded by lock_
};

}  // namespace testing_support
