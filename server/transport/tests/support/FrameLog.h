// A channel's receiving end for tests: keeps every delivered frame, in delivery order, and lets
// a test wait for a number of them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "server/transport/PeerRecieverObserver.h"

namespace Sarvon {
namespace test {

struct LoggedFrame {
  int32_t sequence = 0;
  int payloadType = 0;
  std::vector<uint8_t> bytes;
};

class FrameLog : public PeerRecieverObserver {
 public:
  virtual ~FrameLog() = default;
  void OnPacket(const MediaFrame* frame, int payloadType) override;

  std::vector<LoggedFrame> Frames() const;
  size_t Count() const;
  // Waits until at least `count` frames arrived; false after timeoutMs.
  bool WaitFor(size_t count, int timeoutMs) const;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<LoggedFrame> frames_;
};

}  // namespace test
}  // namespace Sarvon
