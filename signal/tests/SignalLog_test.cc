/*
 * Tests how SignalLog formats and writes its lines. SetUp points the shared SignalLog instance at
 * a file in a fresh temporary folder and fixes its clock at NewYearsEve, so every stamp in a test
 * is the same. TearDown clears the clock and restores the relative path, because the singleton
 * outlives each test. Contents reads back the whole file for comparison.
 */
#include "signal/SignalLog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "tests/support/FileText.h"
#include "tests/support/TempFolder.h"

namespace Sarvon {
namespace {

using std::chrono::system_clock;

// 2026-12-31 17:30:00.007 UTC.
system_clock::time_point NewYearsEve() {
  return system_clock::time_point(std::chrono::seconds(1798738200)) + std::chrono::milliseconds(7);
}

class SignalLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.ok());
    folder_ = temp_.path();
    path_ = folder_ + "/Signal.log";
    SignalLog::Instance().SetPath(path_);
    SignalLog::Instance().SetClock([] { return NewYearsEve(); });
  }
  void TearDown() override {
    // Undo the injected clock and path so later tests do not write into a removed temporary
    // folder.
    SignalLog::Instance().SetClock(nullptr);
    SignalLog::Instance().SetPath("Signal.log");
  }
  std::string Contents() { return testing_support::ReadFileText(path_); }
  testing_support::TempFolder temp_{"signal-log-"};
  std::string folder_;
  std::string path_;
};

// Seven milliseconds print as "  7", right-aligned in three columns. "%.8s" keeps eight
// characters, and a text's own trailing newline stays before the added one.
TEST_F(SignalLogTest, LineFormatIsUtcPlusEightWithSpacePaddedMilliseconds) {
  SIGNAL_LOG("handshake report success.");
  SIGNAL_LOG("ack %d of %.8s", 3, "0123456789abcdef");
  SIGNAL_LOG("Invalid message empty.\n");
  EXPECT_EQ(
      "[2027-01-01 01:30:00   7] handshake report success.\n"
      "[2027-01-01 01:30:00   7] ack 3 of 01234567\n"
      "[2027-01-01 01:30:00   7] Invalid message empty.\n\n",
      Contents());
}

// Epoch 0 shows 08:00, the eight-hour offset. 23:59:59.999 UTC on Feb 28, 2024 rolls over to the
// leap day.
TEST_F(SignalLogTest, TimeStampsAcrossTheDayAndMilliseconds) {
  struct Case {
    long long epochMs;
    const char* stamp;
  } cases[] = {
      {0, "1970-01-01 08:00:00   0"},
      {1798738200007LL, "2027-01-01 01:30:00   7"},
      {1709164799999LL, "2024-02-29 07:59:59 999"},  // 23:59:59.999 UTC on the 28th
      {1718323200042LL, "2024-06-14 08:00:00  42"},
  };
  for (const Case& c : cases) {
    system_clock::time_point when{std::chrono::milliseconds(c.epochMs)};
    EXPECT_EQ(c.stamp, SignalLog::TimeStamp(when)) << c.epochMs;
  }
}

TEST_F(SignalLogTest, LongTextIsCutTo1023Characters) {
  std::string text(2000, 'x');
  // Index 1022 is the last character kept, so 'y' survives and 'z' at 1023 is cut.
  text[1022] = 'y';
  text[1023] = 'z';
  SIGNAL_LOG("%s", text.c_str());
  std::string expected = "[2027-01-01 01:30:00   7] " + std::string(1022, 'x') + "y\n";
  EXPECT_EQ(expected, Contents());
}

TEST_F(SignalLogTest, UnopenableFileWritesNothingAndSaysSo) {
  // The missing subfolder makes the open fail, so only the stdout notice is produced.
  SignalLog::Instance().SetPath(folder_ + "/missing/Signal.log");
  ::testing::internal::CaptureStdout();
  SIGNAL_LOG("lost");
  EXPECT_EQ("write file error!\n", ::testing::internal::GetCapturedStdout());
}

}  // namespace
}  // namespace Sarvon
