// A data channel for unit tests: records what is sent and lets the test deliver messages and
// state changes. Observer calls are made at once, on the test's thread.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "rtc/DataChannel.h"

namespace rtc {
namespace test {

class FakeDataChannel : public webrtc::DataChannelInterface {
 public:
  FakeDataChannel(std::string label, const webrtc::DataChannelInit& init)
      : label_(std::move(label)), init_(init) {}

  void RegisterObserver(webrtc::DataChannelObserver* observer) override { observer_ = observer; }
  void UnregisterObserver() override { observer_ = nullptr; }
  std::string label() const override { return label_; }
  bool ordered() const override { return init_.ordered; }
  int maxRetransmits() const override { return init_.maxRetransmits; }
  int id() const override { return init_.id; }
  DataState state() const override { return state_; }
  uint64_t buffered_amount() const override { return 0; }
  uint32_t messages_sent() const override { return static_cast<uint32_t>(Sent().size()); }
  uint32_t messages_received() const override { return received_; }
  void Close() override;
  // The same rule as the real channel: open, not empty, at most kMaxMessageSize bytes.
  bool Send(const webrtc::DataBuffer& buffer) override;

  // Test side.
  const webrtc::DataChannelInit& init() const { return init_; }
  webrtc::DataChannelObserver* observer() const { return observer_; }
  std::vector<webrtc::DataBuffer> Sent() const EXCLUDES(lock_);
  void SimulateState(DataState state);
  void SimulateMessage(const std::vector<uint8_t>& bytes, bool binary = true);
  void SetSendResult(bool result) { sendResult_ = result; }
  int closeCalls() const { return closeCalls_; }

 private:
  std::string label_;
  webrtc::DataChannelInit init_;
  webrtc::DataChannelObserver* observer_ = nullptr;
  // Send may come from another thread (the server's cursor thread) than the test's calls.
  std::atomic<DataState> state_{kConnecting};
  mutable platform::Mutex lock_;
  std::vector<webrtc::DataBuffer> sent_ GUARDED_BY(lock_);
  std::atomic<uint32_t> received_{0};
  std::atomic<bool> sendResult_{true};
  std::atomic<int> closeCalls_{0};
};

}  // namespace test
}  // namespace rtc
