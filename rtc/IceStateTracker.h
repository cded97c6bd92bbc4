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
// States are libwebrtc's IceConnectionState numbers (webrtcbin uses the same).
#pragma once

#include <cstdint>
#include <vector>

namespace rtc {

class IceStateTracker {
 public:
  enum State {
    kNew = 0,
    kChecking = 1,
    kConnected = 2,
    kCompleted = 3,
    kFailed = 4,
    kDisconnected = 5,
    kClosed = 6
  };
  static constexpr int64_t kDefaultWatchdogMs = 5000;

  explicit IceStateTracker(int64_t watchdogMs = kDefaultWatchdogMs) : watchdogMs_(watchdogMs) {}

  // Each returns the states to report, in order (often none).
  std::vector<int> OnRawState(int raw, int64_t nowMs);
  std::vector<int> OnTraffic(int64_t nowMs);
  std::vector<int> OnDataChannelClosed();
  std::vector<int> OnTimer(int64_t nowMs);
  std::vector<int> OnClose();

  int reported() const { return reported_; }
  bool IsUp() const { return reported_ == kConnected || reported_ == kCompleted; }
  int64_t watchdogMs() const { return watchdogMs_; }

 private:
  void Report(int state, std::vector<int>* out);

  int64_t watchdogMs_;
  int reported_ = kNew;
  int raw_ = kNew;
  int64_t lastTrafficMs_ = 0;
  bool silent_ = false;  // disconnected reported by the watchdog; traffic brings it back
  bool final_ = false;   // disconnected for good (data channel closed, failed or closed)
};

}  // namespace rtc
