#include "tools/demo/StatusLine.h"

#include <gtest/gtest.h>

namespace demo {
namespace {

StatusFigures Running(double mbps) {
  StatusFigures f;
  f.elapsedSeconds = 12.34;
  f.client = true;
  f.clientsSeen = 1;
  f.stats.framesDecoded = 360;
  f.stats.frameWidth = 1280;
  f.stats.frameHeight = 720;
  f.stats.framesPerSecond = 30;
  f.framesPerSecond = 30;
  f.stats.rttMs = 1;
  f.videoMbps = mbps;
  f.targetMbps = 8;
  f.serverMb = 85;
  f.serverCpu = 40;
  return f;
}

TEST(StatusLineTest, ShowsTheRealTimeAndTheBitrateBesideItsTarget) {
  const std::string text = StatusText(Running(3.2));
  EXPECT_EQ(text.rfind("  12.3s", 0), 0u) << text;
  EXPECT_NE(text.find("video 3.20 of 8 Mbit/s  rtt 1 ms"), std::string::npos) << text;
  EXPECT_NE(text.find("server 85 MB 40% cpu"), std::string::npos) << text;
}

TEST(StatusLineTest, ExplainsANearZeroBitrateOfAStillPicture) {
  EXPECT_NE(StatusText(Running(0.01)).find("still picture"), std::string::npos);
  EXPECT_EQ(StatusText(Running(1.0)).find("still picture"), std::string::npos);
}

TEST(StatusLineTest, SaysNoClientAndCountsThoseThatCame) {
  StatusFigures f = Running(3.2);
  f.client = false;
  f.clientsSeen = 2;
  const std::string text = StatusText(f);
  EXPECT_NE(text.find("no client (2 came so far)"), std::string::npos) << text;
  EXPECT_EQ(text.find("frames"), std::string::npos) << text;

  // A client that has no picture yet shows how far its connection is, not zeros.
  f = Running(0);
  f.stats.framesDecoded = 0;
  f.stats.iceState = "checking";
  EXPECT_NE(StatusText(f).find("a client is connecting (ICE checking)"), std::string::npos)
      << StatusText(f);
}

// The rate of the interval, over the page's clock: reports that reach the demo late and unevenly
// do not make a 30 fps session read 15 or 45.
TEST(StatusLineTest, FramesASecondAreCountedOverThePagesOwnInterval) {
  auto report = [](int64_t frames, double atMs, double browsers) {
    PageStats s;
    s.framesDecoded = frames;
    s.atMs = atMs;
    s.framesPerSecond = browsers;
    return s;
  };
  const struct {
    PageStats earlier;
    PageStats now;
    double fps;
  } cases[] = {
      {report(42, 2000, 30), report(72, 3000, 46), 30},   // the browser's figure runs ahead
      {report(42, 2000, 30), report(87, 3500, 30), 30},   // the reports 1.5 s apart
      {report(42, 2000, 30), report(57, 2500, 30), 30},   // and 0.5 s
      {report(0, 0, 0), report(30, 1000, 29), 29},        // no earlier report
      {report(42, 2000, 30), report(42, 2000, 30), 30},   // the same report again
      {report(600, 9000, 30), report(20, 1000, 28), 28},  // a new client's counters
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(c.fps, FramesPerSecond(c.earlier, c.now)) << c.now.framesDecoded;
  StatusFigures f = Running(3.2);
  f.framesPerSecond = 29.6;
  EXPECT_NE(StatusText(f).find("  30 fps  "), std::string::npos) << StatusText(f);
}

}  // namespace
}  // namespace demo
