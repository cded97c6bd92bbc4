#include "server/transport/tests/support/FrameLog.h"

#include <chrono>

namespace Sarvon {
namespace test {

void FrameLog::OnPacket(const MediaFrame* frame, int payloadType) {
  LoggedFrame logged;
  logged.sequence = frame->sequence;
  logged.payloadType = payloadType;
  logged.bytes.assign(frame->data, frame->data + frame->length);
  {
    std::lock_guard<std::mutex> hold(lock_);
    frames_.push_back(std::move(logged));
  }
  changed_.notify_all();
}

std::vector<LoggedFrame> FrameLog::Frames() const {
  std::lock_guard<std::mutex> hold(lock_);
  return frames_;
}

size_t FrameLog::Count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return frames_.size();
}

bool FrameLog::WaitFor(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> hold(lock_);
  return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                           [&] { return frames_.size() >= count; });
}

}  // namespace test
}  // namespace Sarvon
