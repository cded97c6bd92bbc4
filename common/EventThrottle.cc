/*
 * Decides per event code whether an event passes, then formats and delivers it. Admit checks and
 * updates the code's window under the lock and hands back copies of the registered function and
 * user pointer. ReportV formats the text and calls that copy after the lock is released, so the
 * function may itself report again without deadlock.
 */
#include "common/EventThrottle.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace common {

EventThrottle::EventThrottle(Clock clock, Limits limits)
    : clock_(std::move(clock)), limits_(limits) {}

void EventThrottle::SetEventFunction(EventFunction function, void* user) {
  platform::MutexLock guard(&lock_);
  function_ = function;
  user_ = user;
}

void EventThrottle::Forget(const std::vector<int>& codes) {
  platform::MutexLock guard(&lock_);
  for (int code : codes)
    windows_.erase(code);
}

bool EventThrottle::Admit(int code, EventFunction* function, void** user, uint32_t* heldBack) {
  platform::MutexLock guard(&lock_);
  // With no function registered, the event is neither counted nor held back.
  if (function_ == nullptr)
    return false;
  const uint32_t now = clock_();
  auto it = windows_.find(code);
  if (it == windows_.end()) {
    windows_[code] = Window{now, 1, 0};
  } else {
    Window& window = it->second;
    // The unsigned difference keeps the limit right across the wrap of the 32-bit clock.
    if (static_cast<uint32_t>(now - window.start) >= limits_.intervalMs) {
      window.start = now;
      window.passed = 0;
    }
    if (window.passed >= limits_.burst) {
      ++window.heldBack;
      return false;
    }
    ++window.passed;
    *heldBack = window.heldBack;
    window.heldBack = 0;
  }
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
  uint32_t heldBack = 0;
  if (!Admit(code, &function, &user, &heldBack))
    return;
  char text[kMaxTextLength + 1];
  int length = std::vsnprintf(text, sizeof text, format, args);
  if (limits_.noteHeldBack && heldBack > 0) {
    // The note goes at the end of what fits.
    char note[32];
    const int noteLength = std::snprintf(note, sizeof note, " (%u held back)", heldBack);
    size_t at = length < 0 ? 0 : std::min(static_cast<size_t>(length), kMaxTextLength);
    // Keeps the note and its terminator inside the buffer: with 2000 characters formatted and the
    // 14-character note " (3 held back)", the note is written from 1009 and its terminator lands
    // at 1023.
    at = std::min(at, kMaxTextLength - static_cast<size_t>(noteLength));
    std::memcpy(text + at, note, static_cast<size_t>(noteLength) + 1);
  }
  function(code, text, user);
}

}  // namespace common
