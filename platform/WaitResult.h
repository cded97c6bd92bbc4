// Results and time-outs of waits on synchronisation objects, with the values of
// WaitForSingleObject.
#pragma once

#include <cstdint>

namespace platform {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;  // INFINITE: wait without a bound

enum WaitResult : uint32_t {
  kWaitObject0 = 0,           // WAIT_OBJECT_0: signalled, or the mutex acquired
  kWaitAbandoned = 0x80,      // WAIT_ABANDONED: acquired; the previous owner died holding it
  kWaitTimeout = 258,         // WAIT_TIMEOUT
  kWaitFailed = 0xFFFFFFFFu,  // WAIT_FAILED: see the last error
};

}  // namespace platform
