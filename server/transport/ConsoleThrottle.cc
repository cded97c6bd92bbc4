/*
 * Allow decides under the lock whether a line may print and returns the held-back count;
 * WithSuppressedCount splices that count into the line.
 */
#include "server/transport/ConsoleThrottle.h"

namespace Sarvon {

bool ConsoleThrottle::Allow(uint64_t nowMs, int* suppressed) {
  platform::MutexLock hold(&lock_);
  // The first call always passes; with interval 1000, calls at 0, 400 and 1000 print at 0 and
  // 1000, the second reporting 1 suppressed.
  if (printedBefore_ && nowMs - lastPrintMs_ < intervalMs_) {
    ++suppressed_;
    return false;
  }
  printedBefore_ = true;
  lastPrintMs_ = nowMs;
  if (suppressed)
    *suppressed = suppressed_;
  suppressed_ = 0;
  return true;
}

std::string ConsoleThrottle::WithSuppressedCount(const std::string& line, int suppressed) {
  if (suppressed <= 0)
    return line;
  size_t end = line.size();
  // Trailing newlines and spaces are stepped over so the note lands before the line's ending.
  while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == ' '))
    --end;
  std::string counted = line;
  counted.insert(end, " (" + std::to_string(suppressed) + " similar lines suppressed)");
  return counted;
}

}  // namespace Sarvon
