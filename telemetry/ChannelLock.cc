/*
 * A busy word under a mutex: AcquireChannel waits on the condition variable until the word is zero
 * or the deadline passes, and ReleaseChannel clears it and wakes one waiter.
 */
#include "telemetry/ChannelLock.h"

namespace Sarvon {

bool ChannelLock::AcquireChannel(Deadline deadline) {
  platform::MutexLock lock(&mutex_);
  while (busy_ != 0) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    lock.WaitUntil(&released_, deadline);
  }
  busy_ = 0xFFFFFFFFu;
  return true;
}

void ChannelLock::ReleaseChannel() {
  {
    platform::MutexLock lock(&mutex_);
    busy_ = 0;
  }
  released_.notify_one();
}

}  // namespace Sarvon
