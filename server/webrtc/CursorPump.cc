/*
 * Runs the periodic cursor capture on its own thread. Start resets the stop flag under lock_ and
 * spawns Run. Run sleeps one interval on wake_, checks the hidden flag, captures into a reused
 * frame and buffer, reports the cursor status and sends the built record. Stop sets the flag under
 * the same lock, notifies and joins.
 */
#include "server/webrtc/CursorPump.h"

#include <vector>

#include "common/ZeroedArray.h"
#include "server/webrtc/DataChannelRecords.h"

namespace Sarvon {

CursorPump::CursorPump(Callbacks callbacks,
                       const std::atomic<uint8_t>* cursorHidden,
                       size_t maxMessageSize,
                       std::chrono::milliseconds interval)
    : callbacks_(std::move(callbacks)),
      cursorHidden_(cursorHidden),
      maxMessageSize_(maxMessageSize),
      interval_(interval) {}

CursorPump::~CursorPump() {
  Stop();
}

void CursorPump::Start() {
  // Stopping first keeps at most one thread; assigning to a still joinable thread_ would terminate
  // the program.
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
  std::vector<uint8_t> record;
  record.reserve(kRecordHeaderSize + kCursorImageCapacity);
  CursorFrame frame{};
  frame.data = image.get();
  for (;;) {
    {
      platform::MutexLock hold(&lock_);
      // The wait comes before the capture, so the first capture follows Start by one interval;
      // true means stop_ was set.
      if (hold.WaitFor(&wake_, interval_, [this]() REQUIRES(lock_) { return stop_; }))
        return;
    }
    if (cursorHidden_->load())
      continue;
    callbacks_.capture(&frame);
    if (frame.type == kCursorPngImage)
      callbacks_.notifyCursorStatus(1);
    else if (frame.type == kCursorNoCursor || frame.type == kCursorTransparent)
      callbacks_.notifyCursorStatus(0);
    if (BuildCursorRecord(frame, maxMessageSize_, &record))
      callbacks_.send(record.data(), record.size());
  }
}

}  // namespace Sarvon
