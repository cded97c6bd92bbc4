// Bounded waits for tests: a test waits for what it expects to happen, never sleeps for it. Each
// wait checks its condition until it holds or the time is up, and says which.
#pragma once

#include <functional>

namespace testing_support {

// Checks condition every pollMs until it holds (true) or timeoutMs has passed (false). The
// condition is checked once more after the last pause, so what holds by the deadline counts.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs, int pollMs = 5);

// The same with `between` run between the checks in place of the pause, for a test that must keep
// its own thread busy while it waits (run its message queue or event loop, feed a stream).
// between returns within a moment; it is also what paces the checks.
bool WaitUntil(const std::function<bool()>& condition,
               int timeoutMs,
               const std::function<void()>& between);

}  // namespace testing_support
