/*
 * Turns raw ICE states and the signals of traffic, a timer and a closed data channel into the
 * states reported upward; each call returns what it newly reported, in order. Report drops a
 * repeat of the last reported state. final_ latches after a failure, a close or a closed data
 * channel, and silent_ marks a watchdog disconnect that only traffic undoes, and only while the
 * raw state is connected or completed.
 */
#include "rtc/IceStateTracker.h"

namespace rtc {

void IceStateTracker::Report(State state, std::vector<State>* out) {
  if (state == reported_)
    return;
  reported_ = state;
  out->push_back(state);
}

std::vector<IceStateTracker::State> IceStateTracker::OnRawState(State raw, int64_t nowMs) {
  std::vector<State> out;
  raw_ = raw;
  if (reported_ == kClosed)
    return out;
  switch (raw) {
    case kConnected:
    case kCompleted:
      if (final_ || silent_)
        break;  // the watchdog's verdict stands until traffic comes back
      if (!IsUp()) {
        lastTrafficMs_ = nowMs;
        Report(kConnected, &out);
      }
      if (raw == kCompleted)
        Report(kCompleted, &out);
      break;
    case kFailed:
      if (IsUp())
        Report(kDisconnected, &out);
      final_ = true;
      Report(kFailed, &out);
      break;
    case kDisconnected:
      Report(kDisconnected, &out);
      break;
    case kClosed:
      final_ = true;
      Report(kClosed, &out);
      break;
    default:  // new, checking
      if (!final_ && !silent_)
        Report(raw, &out);
      break;
  }
  return out;
}

std::vector<IceStateTracker::State> IceStateTracker::OnTraffic(int64_t nowMs) {
  std::vector<State> out;
  lastTrafficMs_ = nowMs;
  if (silent_ && !final_ && (raw_ == kConnected || raw_ == kCompleted)) {
    silent_ = false;
    Report(kConnected, &out);
    if (raw_ == kCompleted)
      Report(kCompleted, &out);
  }
  return out;
}

std::vector<IceStateTracker::State> IceStateTracker::OnDataChannelClosed() {
  std::vector<State> out;
  if (IsUp() || silent_) {
    final_ = true;
    Report(kDisconnected, &out);
  }
  return out;
}

std::vector<IceStateTracker::State> IceStateTracker::OnTimer(int64_t nowMs) {
  std::vector<State> out;
  // Suppose watchdogMs_ is 5000 and traffic last came at 1000: a timer at 6000 reports
  // kDisconnected, and later raw kConnected calls stay silent until OnTraffic reports kConnected
  // again.
  if (IsUp() && nowMs - lastTrafficMs_ >= watchdogMs_) {
    silent_ = true;
    Report(kDisconnected, &out);
  }
  return out;
}

std::vector<IceStateTracker::State> IceStateTracker::OnClose() {
  std::vector<State> out;
  final_ = true;
  Report(kClosed, &out);
  return out;
}

}  // namespace rtc
