// Lets at most one event of each code through in any 10 seconds and formats an event's text only
// when it is let through. The audio and input libraries each keep one, with their own event
// function. A code that was never reported passes at once, whatever the uptime.
//
// Other users (the log lines a peer can cause at will) may widen the limit to a burst of events a
// window and have the next text let through say how many were held back before it.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "platform/Mutex.h"

namespace common {

class EventThrottle {
 public:
  using EventFunction = void (*)(int code, const char* text, void* user);
  // A 32-bit millisecond clock (timeGetTime); it wraps about every 49.7 days.
  using Clock = std::function<uint32_t()>;

  static constexpr uint32_t kIntervalMs = 10000;
  static constexpr size_t kMaxTextLength = 1023;

  struct Limits {
    uint32_t intervalMs = kIntervalMs;
    // Events of a code let through in one window; a window opens with the first event let
    // through after the previous window ended.
    uint32_t burst = 1;
    // Appends " (<n> held back)" to the first text let through after events were dropped.
    bool noteHeldBack = false;
  };

  explicit EventThrottle(Clock clock) : EventThrottle(std::move(clock), Limits()) {}
  EventThrottle(Clock clock, Limits limits);

  EventThrottle(const EventThrottle&) = delete;
  EventThrottle& operator=(const EventThrottle&) = delete;

  // Registers the event function and the user pointer (null function: events are dropped).
  void SetEventFunction(EventFunction function, void* user);

  // Marks the codes as never reported, so the next event of each passes.
  void Forget(const std::vector<int>& codes);

  // Reports or drops one event; the function is called on the calling thread, outside the lock.
  void Report(int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void ReportV(int code, const char* format, va_list args);

 private:
  struct Window {
    uint32_t start = 0;     // when its first event was let through
    uint32_t passed = 0;    // events let through in it
    uint32_t heldBack = 0;  // events dropped since the last one let through
  };

  // True when the code may be reported now; counts the event. *heldBack gets the events dropped
  // before this one. Takes the lock.
  bool Admit(int code, EventFunction* function, void** user, uint32_t* heldBack) EXCLUDES(lock_);

  Clock clock_;
  const Limits limits_;
  platform::Mutex lock_;
  EventFunction function_ GUARDED_BY(lock_) = nullptr;
  void* user_ GUARDED_BY(lock_) = nullptr;
  // Codes without an entry were never reported.
  std::map<int, Window> windows_ GUARDED_BY(lock_);
};

}  // namespace common
