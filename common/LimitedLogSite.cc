/*
 * Wraps an EventThrottle whose event function is Deliver with this site as the user pointer: Write
 * formats through the throttle, and each text the throttle passes on reaches writer_.
 */
#include "common/LimitedLogSite.h"

#include <utility>

#include "platform/Clock.h"

namespace common {

LimitedLogSite::LimitedLogSite(std::function<void(const char* text)> writer,
                               EventThrottle::Clock clock)
    : writer_(std::move(writer)),
      throttle_(
          clock ? std::move(clock) : EventThrottle::Clock([] { return platform::TickCount(); }),
          EventThrottle::Limits{EventThrottle::kIntervalMs, kBurst, true}) {
  // Copying is deleted, so the this pointer registered here stays the site's own for its whole
  // life.
  throttle_.SetEventFunction(&LimitedLogSite::Deliver, this);
}

void LimitedLogSite::Write(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteV(format, args);
  va_end(args);
}

void LimitedLogSite::WriteV(const char* format, va_list args) {
  throttle_.ReportV(0, format, args);
}

void LimitedLogSite::Deliver(int, const char* text, void* user) {
  static_cast<LimitedLogSite*>(user)->writer_(text);
}

}  // namespace common
