// A channel's receiving end for tests: keeps every delivered frame, in delivery order, and lets
// a test wait for a number of them. OnPacket: the transport's threads; the rest: the test's.
#pragma once

#include <cstdint>
#include <vector>

#include "server/transport/PeerRecieverObserver.h"
#include "tests/support/EventLog.h"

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

  std::vector<LoggedFrame> Frames() const { return frames_.Events(); }
  size_t Count() const { return frames_.Count(); }
  // Waits until at least `count` frames arrived; false after timeoutMs.
  bool WaitFor(size_t count, int timeoutMs) const { return frames_.WaitForCount(count, timeoutMs); }

 private:
  testing_support::EventLog<LoggedFrame> frames_;
};

}  // namespace test
}  // namespace Sarvon
