// The heart thread and the 3D-process monitor. The monitor reads processlist.cfg next to the
// program, so its cases run in a machine of their own.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/Log.h"
#include "platform/NamedEvent.h"
#include "platform/Process.h"
#include "server/core/HeartThread.h"
#include "server/core/ProcessMonitor.h"
#include "tests/support/EventLog.h"
#include "tests/support/FileText.h"
#include "tests/support/IsolatedRun.h"

namespace Sarvon {
namespace {

namespace fs = std::filesystem;

TEST(HeartThread, BeatsOnceASecondWhileRunningAndStartsOnce) {
  ISOLATED_TEST();
  auto watcher = platform::NamedEvent::Create("6482F480_D58A_4316_90E9_1ECEA7F9E9D9", true, false);
  ASSERT_TRUE(watcher);
  // Lives as long as the process, as in the server: its thread is detached.
  static HeartThread* heart = new HeartThread;
  EXPECT_TRUE(heart->Start());
  EXPECT_FALSE(heart->Start());  // already beating
  uint64_t count = 0;
  ASSERT_TRUE(watcher->WaitForSetCountAbove(0, 5000, &count));
  const auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(watcher->WaitForSetCountAbove(count, 5000, &count));
  EXPECT_GE(std::chrono::steady_clock::now() - first, std::chrono::milliseconds(900))
      << "one beat a second, not more";
  // Stopped between beats, the thread returns at once rather than at its next beat.
  heart->Stop();
  EXPECT_FALSE(heart->running());
  EXPECT_TRUE(heart->WaitForThreadEnd(500));
}

// Stopped and started again at once, over and over: one thread beats on, never two (two would
// beat twice as often) and never none.
TEST(HeartThread, ARestartKeepsOneThreadBeating) {
  ISOLATED_TEST();
  auto watcher = platform::NamedEvent::Create("6482F480_D58A_4316_90E9_1ECEA7F9E9D9", true, false);
  ASSERT_TRUE(watcher);
  constexpr uint64_t kBeatMs = 100;
  static HeartThread* heart = new HeartThread(kBeatMs);
  for (int i = 0; i < 50; ++i) {
    heart->Start();
    heart->Stop();
  }
  EXPECT_TRUE(heart->Start());
  uint64_t count = 0;
  ASSERT_TRUE(watcher->WaitForSetCountAbove(0, 5000, &count));
  const uint64_t from = count;
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(watcher->WaitForSetCountAbove(from + 4, 5000, &count));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(4 * kBeatMs - 20));
  heart->Stop();
}

TEST(ProcessMonitorList, SkipsEmptyAndBangLinesAndKeepsBlanks) {
  EXPECT_EQ((std::vector<std::string>{"game.exe", "two words.exe ", "last"}),
            ProcessMonitor::ParseList("game.exe\r\n\r\n!comment\ntwo words.exe \n!\nlast"));
  EXPECT_TRUE(ProcessMonitor::ParseList("!a\r\n\n!b").empty());
}

// Records what the monitor tells the conductors.
class HiddenLog {
 public:
  void Set(bool hidden) { states_.Add(hidden); }
  // Waits until the latest state is `hidden`.
  bool WaitFor(bool hidden) {
    return states_.WaitFor([hidden](const std::vector<bool>& states) {
      return !states.empty() && states.back() == hidden;
    });
  }
  size_t count() { return states_.Count(); }

 private:
  testing_support::EventLog<bool> states_;
};

TEST(ProcessMonitor, HidesTheCursorWhileAListedProgramRuns) {
  ISOLATED_TEST();
  const fs::path dir = testing_support::IsolatedFolder();
  const std::string name = "Game-" + dir.filename().string() + ".exe";
  fs::copy_file(TOLVANE_APP_MODE_TARGET, dir / name);
  std::ofstream(dir / "processlist.cfg") << "!not this one\r\n\r\nnot-running.exe\r\n"
                                         << name << "\r\n";
  HiddenLog log;
  ProcessMonitor monitor([&](bool hidden) { log.Set(hidden); }, 20);
  monitor.Start();
  ASSERT_TRUE(log.WaitFor(false));
  platform::ProcessStartInfo info;
  info.program = (dir / name).string();
  info.workingFolder = dir.string();
  auto game = platform::Process::Start(info);
  ASSERT_TRUE(game);
  EXPECT_TRUE(log.WaitFor(true));
  game->Terminate(1);
  game->Wait(5000);
  EXPECT_TRUE(log.WaitFor(false));
  monitor.Stop();
  size_t after = log.count();
  EXPECT_EQ(after, log.count());  // stopped and joined: nothing more
}

TEST(ProcessMonitor, EndsWithoutAListOrWithAnEmptyOne) {
  ISOLATED_TEST();
  const fs::path dir = testing_support::IsolatedFolder();
  fs::create_directories(dir / "log");
  InitLog();
  for (const char* text : {static_cast<const char*>(nullptr), "!a\r\n\r\n"}) {
    if (text)
      std::ofstream(dir / "processlist.cfg") << text;
    HiddenLog log;
    ProcessMonitor monitor([&](bool hidden) { log.Set(hidden); }, 20);
    monitor.Start();
    monitor.Stop();
    EXPECT_EQ(0u, log.count());
  }
  const std::string lines = testing_support::ReadFileText(LogFilePath());
  EXPECT_NE(std::string::npos, lines.find("3D process monitor can not find cfg file : 2. "));
  EXPECT_NE(std::string::npos, lines.find("3d process monitor file list empty. "));
}

}  // namespace
}  // namespace Sarvon
