// Serialises request/reply pairs on the telemetry connection. It is a busy word guarded by a
// mutex, not a mutex held across the request, so a waiter can give up at its deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>

#include "platform/Mutex.h"

namespace Sarvon {

class ChannelLock {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // Takes the channel; false when it is still busy at the deadline.
  bool AcquireChannel(Deadline deadline);
  // Frees the channel and wakes one waiter.
  void ReleaseChannel();

 private:
  platform::Mutex mutex_;
  std::condition_variable released_;
  uint32_t busy_ GUARDED_BY(mutex_) = 0;
};

}  // namespace Sarvon
