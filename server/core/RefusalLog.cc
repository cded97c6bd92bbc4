/*
 * Throttles refusal warnings. Each Refuse asks the ConsoleThrottle for leave at the current clock.
 * Only a call that is let through formats its text and logs it together with the count of
 * suppressed lines.
 */
#include "server/core/RefusalLog.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

#include "common/Log.h"
#include "platform/Clock.h"

namespace Sarvon {

RefusalLog::RefusalLog(std::function<uint64_t()> now) : now_(std::move(now)) {
  if (!now_)
    now_ = [] { return platform::TickCount64(); };
}

void RefusalLog::Refuse(const char* format, ...) {
  int suppressed = 0;
  if (!throttle_.Allow(now_(), &suppressed))
    return;
  char text[512];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts off any text past 511 characters.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  const std::string line =
      ConsoleThrottle::WithSuppressedCount(std::string("refused ") + text, suppressed);
  WriteLog(kLogYellow, "WARN", "%s", line.c_str());
}

}  // namespace Sarvon
