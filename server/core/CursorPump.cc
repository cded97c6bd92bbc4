#include "server/core/CursorPump.h"

#include "common/ZeroedArray.h"

namespace Sarvon {

CursorPump::CursorPump(Callbacks callbacks,
                       const std::atomic<uint8_t>* cursorHidden,
                       std::chrono::milliseconds interval)
    : callbacks_(std::move(callbacks)), cursorHidden_(cursorHidden), interval_(interval) {}

CursorPump::~CursorPump() {
  Stop();
}

void CursorPump::Start() {
  Stop();
  {
    platform::MutexLock hold(&lock_);
    stop_ = false;
  }
  thread_ = std::thread(&CursorPump::Run, this);
}

void CursorPump::Stop() {
  if (!thread_.joinable())
    return;
  {
    platform::MutexLock hold(&lock_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void CursorPump::Run() {
  // The image buffer belongs to this thread and lives as long as it; from calloc, so only the
  // pages a cursor image fills become resident.
  const common::ZeroedArray<uint8_t> image = common::MakeZeroedArray<uint8_t>(kCursorImageCapacity);
  CursorFrame frame{};
  frame.data = image.get();
  for (;;) {
    {
      platform::MutexLock hold(&lock_);
      if (hold.WaitFor(&wake_, interval_, [this]() REQUIRES(lock_) { return stop_; }))
        return;
    }
    if (cursorHidden_->load())
      continue;
    int result = callbacks_.capture(&frame);
    callbacks_.deliver(result, frame);
  }
}

}  // namespace Sarvon
