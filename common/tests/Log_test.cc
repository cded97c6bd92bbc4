/*
 * Tests WriteLog's line format, its cut of long messages, concurrent callers, the log file's name
 * and terminal colouring. The fixture calls InitLog and installs a debug-output sink that appends
 * each text it is handed to a list under a mutex, so tests read the lines in arrival order.
 * TearDown removes the sink. Times are checked against the local time read just before and just
 * after the call, since the second may turn between them.
 */
#include "common/Log.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/Utility.h"
#include "platform/Console.h"
#include "platform/DebugOutput.h"

namespace Sarvon {
namespace {

// Collects the lines that reach the debugger output.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitLog();
    // The sink can be called from several threads at once, as in the concurrency test, hence the
    // lock around the list.
    platform::SetDebugOutputSink([this](const std::string& text) {
      std::lock_guard<std::mutex> hold(lock_);
      lines_.push_back(text);
    });
  }
  void TearDown() override { platform::SetDebugOutputSink(nullptr); }

  // Returns a copy taken under the lock, so the caller can iterate while writers may still append.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }

  std::mutex lock_;
  std::vector<std::string> lines_;
};

// The local time of a moment with the given format of year, month, day and hour (and minute
// and second when the format has them).
std::string LocalText(std::time_t when, const char* format) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[64];
  // printf ignores extra arguments, so a format without minute and second still works; tm_year
  // counts from 1900 and tm_mon from 0.
  std::snprintf(text, sizeof text, format, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

TEST_F(LogTest, LineFormatAndPercentInArguments) {
  std::time_t before = std::time(nullptr);
  WriteLog(kLogGreen, "INFO", "recv sk from launcher %s. ", "50%d %s%%");
  std::time_t after = std::time(nullptr);
  WriteLog(kLogRed, "ERROR", "can not create conductor. ");
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  std::smatch match;
  // The milliseconds are matched without leading zeros. The "50%d %s%%" of the argument must
  // appear literally, so the argument is not taken as a format.
  ASSERT_TRUE(std::regex_match(
      lines[0], match,
      std::regex(R"(\[(.*)\.(0|[1-9]\d{0,2})\]\[INFO\]recv sk from launcher 50%d %s%%\.  \r\n)")))
      << lines[0];
  // The local time of the call, unpadded, then the milliseconds.
  const char* kFormat = "%d-%d-%d %d:%d:%d";
  EXPECT_TRUE(match[1] == LocalText(before, kFormat) || match[1] == LocalText(after, kFormat))
      << match[1];
  EXPECT_TRUE(
      std::regex_search(lines[1], std::regex(R"(\]\[ERROR\]can not create conductor\.  \r\n$)")));
}

TEST_F(LogTest, LongMessageIsCutAndKeepsLineEnding) {
  std::string text(40000, 'x');
  WriteLog(kLogWhite, "WARN", "%s", text.c_str());
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  size_t start = lines[0].find("[WARN]") + 6;
  // The 40000-character body is cut to 32767 characters, and the " \r\n" that ends every line is
  // still added after the cut.
  EXPECT_EQ(lines[0].substr(start), std::string(32767, 'x') + " \r\n");
}

TEST_F(LogTest, ConcurrentLinesNeverInterleave) {
  constexpr int kThreads = 4, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      std::string body(500, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i)
        WriteLog(kLogWhite, "INFO", "%s", body.c_str());
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  for (const std::string& line : lines) {
    // Adding 6 skips "[INFO]". Each line must then be 500 copies of one thread's letter, so a line
    // mixed from two threads fails.
    size_t start = line.find("[INFO]") + 6;
    char c = line[start];
    EXPECT_EQ(line.substr(start), std::string(500, c) + " \r\n");
  }
}

TEST_F(LogTest, FileIsNamedByTheHourOfInitLog) {
  std::time_t before = std::time(nullptr);
  InitLog();
  std::time_t after = std::time(nullptr);
  const std::string folder = GetModuleDirA() + "log/";
  const char* kFormat = "Tolvane.%d.%d.%d.%d.log";
  const std::string path = LogFilePath();
  EXPECT_TRUE(path == folder + LocalText(before, kFormat) ||
              path == folder + LocalText(after, kFormat))
      << path;
}

// On a terminal the line is printed in the caller's colour and the colour goes back to bright
// white after it.
TEST_F(LogTest, ColourAroundLineOnTerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::fflush(stdout);
  int saved = dup(1);
  // Standard output is pointed at the pseudo-terminal's slave side so the writer sees a terminal;
  // the saved descriptor restores it afterwards.
  ASSERT_EQ(dup2(slave, 1), 1);
  WriteLog(kLogYellow, "INFO", "coloured");
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(slave);

  std::string out;
  char buffer[1024];
  // Non-blocking, so the read loop ends once the buffered output is drained instead of waiting for
  // more.
  fcntl(master, F_SETFL, O_NONBLOCK);
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
    out.append(buffer, n);
  close(master);
  const std::string yellow = platform::ConsoleColourEscape(kLogYellow);
  const std::string white = platform::ConsoleColourEscape(kLogWhite);
  ASSERT_FALSE(yellow.empty());
  size_t line = out.find("[INFO]coloured");
  ASSERT_NE(line, std::string::npos) << out;
  // The yellow escape must come before the line and the white one after it.
  EXPECT_NE(out.rfind(yellow, line), std::string::npos);
  EXPECT_NE(out.find(white, line), std::string::npos);
}

}  // namespace
}  // namespace Sarvon
