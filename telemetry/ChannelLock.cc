#include "telemetry/ChannelLock.h"

namespace Sarvon {

bool ChannelLock::AcquireChannel(Deadline deadline) {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (m_busy != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    m_released.wait_until(lock, deadline);
  }
  m_busy = 0xFFFFFFFFu;
  return true;
}

void ChannelLock::ReleaseChannel() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_busy = 0;
  }
  m_released.notify_one();
}

}  // namespace Sarvon
