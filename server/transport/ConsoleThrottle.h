// Lets at most one console line through per interval and counts the ones held back, so that
// a peer flooding the socket cannot flood the console.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Mutex.h"

namespace Sarvon {

class ConsoleThrottle {
 public:
  explicit ConsoleThrottle(uint64_t intervalMs = 1000) : intervalMs_(intervalMs) {}

  // True when a line may be printed at nowMs (a monotonic time); *suppressed then gets the
  // number of lines held back since the last one let through.
  bool Allow(uint64_t nowMs, int* suppressed);

  // The line with the held-back count put before its ending (" \n" or "\n"); unchanged when
  // nothing was held back.
  static std::string WithSuppressedCount(const std::string& line, int suppressed);

 private:
  platform::Mutex lock_;
  const uint64_t intervalMs_;
  bool printedBefore_ GUARDED_BY(lock_) = false;
  uint64_t lastPrintMs_ GUARDED_BY(lock_) = 0;
  int suppressed_ GUARDED_BY(lock_) = 0;
};

}  // namespace Sarvon
