#include "telemetry/ChannelLock.h"

namespace Sarvon {

bool ChannelLock::AcquireChannel(Deadline deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (busy_ != 0) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    released_.wait_until(lock, deadline);
  }
  busy_ = 0xFFFFFFFFu;
  return true;
}

void ChannelLock::ReleaseChannel() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_ = 0;
  }
  released_.notify_one();
}

}  // namespace Sarvon
