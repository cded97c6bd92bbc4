// One place in the code that writes a log line a peer can cause at will (a request, a refusal, a
// dropped message). It lets at most kBurst lines through in any 10 seconds; the next line let
// through after a storm ends in " (<n> held back)". Each site is a static object of its own, made
// by the macro of the log it writes to (WRITE_LOG_LIMITED, SIGNAL_LOG, CONSOLE_PRINT_LIMITED), so
// one storm cannot silence another site's lines. The macros never destroy their sites: threads
// that are not joined may still log while the process ends. Any thread; the writer runs on the
// calling thread, outside the throttle's lock.
#pragma once

#include <cstdarg>
#include <functional>

#include "common/EventThrottle.h"

namespace common {

class LimitedLogSite {
 public:
  static constexpr uint32_t kBurst = 20;

  // writer: takes the formatted text (at most EventThrottle::kMaxTextLength characters).
  // clock: the 32-bit millisecond tick count unless a test passes its own.
  explicit LimitedLogSite(std::function<void(const char* text)> writer,
                          EventThrottle::Clock clock = nullptr);
  LimitedLogSite(const LimitedLogSite&) = delete;
  LimitedLogSite& operator=(const LimitedLogSite&) = delete;

  void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void WriteV(const char* format, va_list args);

 private:
  static void Deliver(int code, const char* text, void* user);

  std::function<void(const char*)> writer_;
  EventThrottle throttle_;
};

}  // namespace common
