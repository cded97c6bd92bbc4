// Lets at most one event of each code through in any 10 seconds and formats an event's text only
// when it is let through. The audio and input libraries each keep one, with their own event
// function. A code that was never reported passes at once, whatever the uptime.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <map>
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

  explicit EventThrottle(Clock clock);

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
  // True when the code may be reported now; records the time. Takes the lock.
  bool Admit(int code, EventFunction* function, void** user) EXCLUDES(lock_);

  Clock clock_;
  platform::Mutex lock_;
  EventFunction function_ GUARDED_BY(lock_) = nullptr;
  void* user_ GUARDED_BY(lock_) = nullptr;
  // Codes without an entry were never reported.
  std::map<int, uint32_t> lastReport_ GUARDED_BY(lock_);
};

}  // namespace common
