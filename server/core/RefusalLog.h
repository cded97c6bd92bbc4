// Logs the requests the server refuses, at most one line a second; the next line let through
// says how many were held back, so that a client repeating a bad request cannot flood the log.
// Any thread.
#pragma once

#include <cstdint>
#include <functional>

#include "server/transport/ConsoleThrottle.h"

namespace Sarvon {

class RefusalLog {
 public:
  // now: a monotonic millisecond clock (the tick count unless a test passes its own).
  explicit RefusalLog(std::function<uint64_t()> now = nullptr);
  RefusalLog(const RefusalLog&) = delete;
  RefusalLog& operator=(const RefusalLog&) = delete;

  // One WARN line "refused <text>", or nothing while the throttle holds lines back.
  void Refuse(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  std::function<uint64_t()> now_;
  ConsoleThrottle throttle_{1000};
};

}  // namespace Sarvon
