#include "server/SarvonServer/EncoderLock.h"

namespace Sarvon {

bool EncoderLock::TryLockFor(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(lock_);
  if (!released_.wait_for(hold, timeout, [this] { return !held_; }))
    return false;
  held_ = true;
  return true;
}

void EncoderLock::Unlock() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    held_ = false;
  }
  released_.notify_one();
}

}  // namespace Sarvon
