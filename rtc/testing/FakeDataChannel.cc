/*
 * Close, Send and the Simulate calls drive the fake's state and counters. Observer calls happen
 * only on a real state change or an incoming message.
 */
#include "rtc/testing/FakeDataChannel.h"

namespace rtc {
namespace test {

void FakeDataChannel::Close() {
  ++closeCalls_;
  SimulateState(kClosed);
}

bool FakeDataChannel::Send(const webrtc::DataBuffer& buffer) {
  // A stored buffer counts as sent even when SetSendResult makes the call return false.
  if (state_ != kOpen || buffer.size() == 0 || buffer.size() > kMaxMessageSize)
    return false;
  platform::MutexLock hold(&lock_);
  sent_.push_back(buffer);
  return sendResult_;
}

std::vector<webrtc::DataBuffer> FakeDataChannel::Sent() const {
  platform::MutexLock hold(&lock_);
  return sent_;
}

void FakeDataChannel::SimulateState(DataState state) {
  // Repeating the current state, as a second Close does, notifies nobody.
  if (state_.exchange(state) == state)
    return;
  if (observer_)
    observer_->OnStateChange();
}

void FakeDataChannel::SimulateMessage(const std::vector<uint8_t>& bytes, bool binary) {
  ++received_;
  if (observer_)
    observer_->OnMessage(
        webrtc::DataBuffer(rtc::CopyOnWriteBuffer(bytes.data(), bytes.size()), binary));
}

}  // namespace test
}  // namespace rtc
