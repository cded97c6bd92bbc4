#include "rtc/IceStateTracker.h"

#include <gtest/gtest.h>

namespace rtc {
namespace {

using State = IceStateTracker::State;
using V = std::vector<State>;
constexpr State kNew = IceStateTracker::kNew, kChecking = IceStateTracker::kChecking,
                kConnected = IceStateTracker::kConnected, kCompleted = IceStateTracker::kCompleted,
                kFailed = IceStateTracker::kFailed, kDisconnected = IceStateTracker::kDisconnected,
                kClosed = IceStateTracker::kClosed;

// Feeds raw webrtcbin states and collects what is reported.
V Feed(IceStateTracker& t, const V& raw) {
  V out;
  for (State s : raw) {
    V r = t.OnRawState(s, 0);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

TEST(IceStateTrackerTest, NormalisesWebrtcbinSequences) {
  const struct {
    V raw;
    V reported;
  } cases[] = {
      {{kChecking, kConnected, kCompleted}, {kChecking, kConnected, kCompleted}},
      {{kChecking, kCompleted}, {kChecking, kConnected, kCompleted}},  // connected first
      {{kChecking, kCompleted, kConnected, kCompleted},
       {kChecking, kConnected, kCompleted}},  // flips hidden
      {{kChecking, kConnected, kConnected}, {kChecking, kConnected}},
      {{kChecking, kFailed}, {kChecking, kFailed}},  // never connected
      {{kChecking, kCompleted, kFailed},
       {kChecking, kConnected, kCompleted, kDisconnected, kFailed}},
      {{kChecking, kConnected, kDisconnected}, {kChecking, kConnected, kDisconnected}},
      {{kChecking, kConnected, kClosed}, {kChecking, kConnected, kClosed}},
      {{kNew, kChecking, kCompleted, kFailed, kConnected},
       {kChecking, kConnected, kCompleted, kDisconnected, kFailed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << &c - cases);
    IceStateTracker t;
    EXPECT_EQ(Feed(t, c.raw), c.reported);
  }
}

TEST(IceStateTrackerTest, SilenceForTheWatchdogTimeReportsDisconnected) {
  IceStateTracker t(5000);
  t.OnRawState(kChecking, 0);
  EXPECT_EQ(t.OnRawState(kCompleted, 1000), (V{kConnected, kCompleted}));
  EXPECT_EQ(t.OnTraffic(3000), V{});
  EXPECT_EQ(t.OnTimer(7999), V{});               // 4999 ms after the last packet
  EXPECT_EQ(t.OnTimer(8000), V{kDisconnected});  // 5000 ms
  EXPECT_EQ(t.OnTimer(9000), V{});               // reported once
  // webrtcbin keeps saying completed; that does not undo the watchdog.
  EXPECT_EQ(t.OnRawState(kCompleted, 9500), V{});
  // Traffic coming back reports the connection again, as libwebrtc does after a short outage.
  EXPECT_EQ(t.OnTraffic(10000), (V{kConnected, kCompleted}));
  EXPECT_EQ(t.OnTimer(14999), V{});
  EXPECT_EQ(t.OnTimer(15000), V{kDisconnected});
}

TEST(IceStateTrackerTest, WatchdogStartsAtConnectAndIdlesBefore) {
  IceStateTracker t(5000);
  EXPECT_EQ(t.OnTimer(100000), V{});  // not connected: nothing to watch
  t.OnRawState(kChecking, 100000);
  EXPECT_EQ(t.OnTimer(200000), V{});
  t.OnRawState(kConnected, 200000);  // the clock starts at connected, not at older traffic
  EXPECT_EQ(t.OnTimer(204999), V{});
  EXPECT_EQ(t.OnTimer(205000), V{kDisconnected});
}

TEST(IceStateTrackerTest, DataChannelCloseIsFinal) {
  IceStateTracker t(5000);
  EXPECT_EQ(t.OnDataChannelClosed(), V{});  // before connected: nothing
  t.OnRawState(kConnected, 0);
  EXPECT_EQ(t.OnDataChannelClosed(), V{kDisconnected});
  EXPECT_EQ(t.OnTraffic(100), V{});
  EXPECT_EQ(t.OnRawState(kCompleted, 200), V{});
  EXPECT_EQ(t.OnRawState(kFailed, 300), V{kFailed});
  EXPECT_EQ(t.OnClose(), V{kClosed});
  EXPECT_EQ(t.OnClose(), V{});
  EXPECT_EQ(t.OnRawState(kConnected, 400), V{});
}

TEST(IceStateTrackerTest, FailedAfterWatchdogDisconnectStillReportsFailed) {
  IceStateTracker t(1000);
  t.OnRawState(kConnected, 0);
  EXPECT_EQ(t.OnTimer(1000), V{kDisconnected});
  EXPECT_EQ(t.OnRawState(kFailed, 49000), V{kFailed});
}

}  // namespace
}  // namespace rtc
