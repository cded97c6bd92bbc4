#include "tools/demo/AgentEvents.h"

#include <gtest/gtest.h>

namespace demo {
namespace {

// What the agent printed in one interactive session: a browser came, reported, left, and a
// second one came; broken lines in between change nothing.
TEST(AgentEventsTest, FollowsPagesFiguresAndTheServersSessionEnds) {
  AgentEvents events;
  for (const char* line : {
           "listening 9002",
           "open 1",
           R"(sent "{\"type\":\"submit_sk\",\"ok\":true}")",
           "page-open 4",
           R"(page-recv 4 {"type":"stats","framesDecoded":120,"frameWidth":1280,)"
           R"("frameHeight":720,"framesPerSecond":29.7,"videoBytes":50000,"rttMs":2,)"
           R"("audioPackets":300,"dcIn":3,"dcOut":9,"dcOpen":true,"iceState":"connected"})",
           "page-recv 4 {not json",
           "page-recv x {}",
           R"(page-recv 4 {"type":"stats","framesDecoded":"many"})",
           R"(recv 1 "{\"type\":\"ice_close\"}")",
           R"(recv 1 "{\"type\":\"ice_connect\"}")",
           "page-close 4",
       }) {
    events.Feed(line);
  }
  EXPECT_TRUE(events.listening());
  EXPECT_TRUE(events.serverReached());
  EXPECT_EQ(events.openPages(), 0);
  EXPECT_EQ(events.pagesSeen(), 1);
  EXPECT_EQ(events.sessionEnds(), 1);
  // The last well-formed stats count; a figure of the wrong type reads as 0.
  EXPECT_EQ(events.stats().framesDecoded, 0);

  events.Feed("page-open 5");
  EXPECT_EQ(events.openPages(), 1);
  EXPECT_EQ(events.pagesSeen(), 2);
  events.Feed(R"(page-recv 5 {"type":"snapshot","png":"data:image/png;base64,iVBORw0K"})");
  EXPECT_EQ(events.snapshots(), 1);
  EXPECT_EQ(events.snapshotPng(), "iVBORw0K");
}

TEST(AgentEventsTest, ReadsAStatsMessage) {
  AgentEvents events;
  events.Feed(
      R"(page-recv 2 {"type":"stats","framesDecoded":120,"frameWidth":1280,"frameHeight":720,)"
      R"("framesPerSecond":29.7,"videoBytes":50000,"audioPackets":300,"dcIn":3,"dcOut":9,)"
      R"("dcOpen":true,"iceState":"connected"})");
  ASSERT_TRUE(events.haveStats());
  const PageStats& s = events.stats();
  EXPECT_EQ(s.framesDecoded, 120);
  EXPECT_EQ(s.frameWidth, 1280);
  EXPECT_EQ(s.frameHeight, 720);
  EXPECT_DOUBLE_EQ(s.framesPerSecond, 29.7);
  EXPECT_EQ(s.videoBytes, 50000);
  EXPECT_EQ(s.rttMs, -1);  // not reported yet
  EXPECT_EQ(s.dcOut, 9);
  EXPECT_TRUE(s.dcOpen);
  EXPECT_EQ(s.iceState, "connected");
}

}  // namespace
}  // namespace demo
