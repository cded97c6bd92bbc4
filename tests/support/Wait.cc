/*
 * Bounded polling: the pollMs form hands a sleep of pollMs to the general form, which checks the
 * condition, then the steady-clock deadline, then runs `between`, until one of the first two ends
 * it.
 */
#include "tests/support/Wait.h"

#include <chrono>
#include <thread>

namespace testing_support {

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs, int pollMs) {
  return WaitUntil(condition, timeoutMs,
                   [pollMs] { std::this_thread::sleep_for(std::chrono::milliseconds(pollMs)); });
}

bool WaitUntil(const std::function<bool()>& condition,
               int timeoutMs,
               const std::function<void()>& between) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (condition())
      return true;
    // Checked after the condition, so a timeoutMs of 0 still checks once and something that holds
    // at the deadline returns true.
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    between();
  }
}

}  // namespace testing_support
