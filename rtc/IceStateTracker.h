// Turns webrtcbin's raw ICE connection states into the sequence libwebrtc reports, and watches
// a connected peer's liveness. Times are milliseconds on any monotonic clock, passed in, so the
// logic runs the same under a test's clock.
//
// What webrtcbin does differently, and what is reported instead:
//  - it may go checking -> completed without connected: connected is reported first;
//  - completed -> connected flips are not reported (the session stays completed);
//  - a vanished peer is never reported: with no inbound traffic (the receiving client's RTCP) for
//    the watchdog time, or when the data channel closes, disconnected is reported;
//  - failed straight after connected: disconnected is reported before failed.
// States are libwebrtc's IceConnectionState (webrtcbin's raw states have the same numbers).
#pragma once

#include <cstdint>
#include <vector>

#include "rtc/PeerConnection.h"

namespace rtc {

class IceStateTracker {
 public:
  using State = webrtc::PeerConnectionInterface::IceConnectionState;
  static constexpr State kNew = webrtc::PeerConnectionInterface::kIceConnectionNew;
  static constexpr State kChecking = webrtc::PeerConnectionInterface::kIceConnectionChecking;
  static constexpr State kConnected = webrtc::PeerConnectionInterface::kIceConnectionConnected;
  static constexpr State kCompleted = webrtc::PeerConnectionInterface::kIceConnectionCompleted;
  static constexpr State kFailed = webrtc::PeerConnectionInterface::kIceConnectionFailed;
  static constexpr State kDisconnected =
      webrtc::PeerConnectionInterface::kIceConnectionDisconnected;
  static constexpr State kClosed = webrtc::PeerConnectionInterface::kIceConnectionClosed;
  static constexpr int64_t kDefaultWatchdogMs = 5000;

  explicit IceStateTracker(int64_t watchdogMs = kDefaultWatchdogMs) : watchdogMs_(watchdogMs) {}

  // Each returns the states to report, in order (often none).
  std::vector<State> OnRawState(State raw, int64_t nowMs);
  std::vector<State> OnTraffic(int64_t nowMs);
  std::vector<State> OnDataChannelClosed();
  std::vector<State> OnTimer(int64_t nowMs);
  std::vector<State> OnClose();

  State reported() const { return reported_; }
  bool IsUp() const { return reported_ == kConnected || reported_ == kCompleted; }
  int64_t watchdogMs() const { return watchdogMs_; }

 private:
  void Report(State state, std::vector<State>* out);

  int64_t watchdogMs_;
  State reported_ = kNew;
  State raw_ = kNew;
  int64_t lastTrafficMs_ = 0;
  bool silent_ = false;  // disconnected reported by the watchdog; traffic brings it back
  bool final_ = false;   // disconnected for good (data channel closed, failed or closed)
};

}  // namespace rtc
