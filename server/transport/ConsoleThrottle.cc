#include "server/transport/ConsoleThrottle.h"

namespace Sarvon {

bool ConsoleThrottle::Allow(uint64_t nowMs, int* suppressed) {
  std::lock_guard<std::mutex> hold(lock_);
  if (printedBefore_ && nowMs - lastPrintMs_ < intervalMs_) {
    ++suppressed_;
    return false;
  }
  printedBefore_ = true;
  lastPrintMs_ = nowMs;
  if (suppressed) *suppressed = suppressed_;
  suppressed_ = 0;
  return true;
}

}  // namespace Sarvon
