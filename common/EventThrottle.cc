#include "common/EventThrottle.h"

#include <cstdio>
#include <utility>

namespace common {

EventThrottle::EventThrottle(Clock clock) : clock_(std::move(clock)) {}

void EventThrottle::SetEventFunction(EventFunction function, void* user) {
  platform::MutexLock guard(&lock_);
  function_ = function;
  user_ = user;
}

void EventThrottle::Forget(const std::vector<int>& codes) {
  platform::MutexLock guard(&lock_);
  for (int code : codes)
    lastReport_.erase(code);
}

bool EventThrottle::Admit(int code, EventFunction* function, void** user) {
  platform::MutexLock guard(&lock_);
  if (function_ == nullptr)
    return false;
  const uint32_t now = clock_();
  auto it = lastReport_.find(code);
  // The unsigned difference keeps the limit right across the wrap of the 32-bit clock.
  if (it != lastReport_.end() && static_cast<uint32_t>(now - it->second) < kIntervalMs)
    return false;
  lastReport_[code] = now;
  *function = function_;
  *user = user_;
  return true;
}

void EventThrottle::Report(int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ReportV(code, format, args);
  va_end(args);
}

void EventThrottle::ReportV(int code, const char* format, va_list args) {
  EventFunction function = nullptr;
  void* user = nullptr;
  if (!Admit(code, &function, &user))
    return;
  char text[kMaxTextLength + 1];
  std::vsnprintf(text, sizeof text, format, args);
  function(code, text, user);
}

}  // namespace common
