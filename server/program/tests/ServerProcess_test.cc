// Runs the server program from a temporary install folder (a copy, since the program finds its
// folder through /proc/self/exe). Each test gets its own platform root, so the single-instance
// mutex of one test never meets another test's server. The tests' build of the program carries a
// Conductor double that posts the message numbers written to its standard input.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/FileText.h"
#include "tests/support/LineProgram.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

namespace Sarvon {
namespace {

namespace fs = std::filesystem;
constexpr int kTimeoutMs = 10000;

// One started server process with pipes to its standard input and output, its platform root
// given in its environment.
class Server {
 public:
  Server(const fs::path& exe,
         const std::vector<std::string>& args,
         const fs::path& root,
         bool newSession) {
    testing_support::LineProgram::Launch launch;
    launch.environment = {"TOLVANE_PLATFORM_ROOT=" + root.string()};
    launch.newSession = newSession;
    EXPECT_TRUE(program_.Start(exe.string(), args, launch)) << exe;
  }

  void Post(uint32_t message) { Send(std::to_string(message)); }

  void Send(const std::string& text) { ASSERT_TRUE(program_.Command(text)); }

  // Waits until the output holds text (true) or the time runs out.
  bool WaitFor(const std::string& text) {
    return testing_support::WaitUntil([&] { return Output().find(text) != std::string::npos; },
                                      kTimeoutMs);
  }

  // Waits for the process to end and gives its exit status (-1000 on time-out), with all output.
  int WaitExit() {
    const int code = program_.WaitExit(kTimeoutMs);
    // The rest of the output: until it ends, or a second passes without its end (a program the
    // server started may hold it open).
    program_.WaitForLine([](const std::string&) { return false; }, 1000);
    return code;
  }

  // The output so far, each line with its line end.
  std::string Output() const {
    std::string text;
    for (const std::string& line : program_.Lines())
      text += line + "\n";
    return text;
  }

 private:
  testing_support::LineProgram program_;
};

// A temporary install folder holding a copy of a server build, with its own platform root.
class ServerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.ok());
    base_ = temp_.path();
    install_ = base_ / "install";
    root_ = base_ / "root";
    fs::create_directories(install_ / "log");
    fs::create_directories(root_);
  }

  void Install(const char* build) { fs::copy_file(build, install_ / "TolvaneServer.exe"); }

  Server Start(std::vector<std::string> args = {}, bool newSession = false) {
    return Server(install_ / "TolvaneServer.exe", args, root_, newSession);
  }

  std::string RetryTimesLine() {
    std::smatch match;
    std::string ini = testing_support::ReadFileText(install_ / "Server.ini");
    if (!std::regex_search(ini, match, std::regex(R"(retryTimes=([^\r\n]*))")))
      return "(none)";
    return match[1];
  }

  // Names the log file may have: the hours at the two ends of a run.
  static std::string LogNameAt(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char name[64];
    std::snprintf(name, sizeof name, "Tolvane.%d.%d.%d.%d.log", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour);
    return name;
  }

  std::vector<std::string> LogFiles() {
    std::vector<std::string> names;
    if (!fs::exists(install_ / "log"))
      return names;
    for (const auto& entry : fs::directory_iterator(install_ / "log")) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  testing_support::TempFolder temp_{"tolvane-server."};
  fs::path base_, install_, root_;
};

// The time text of a line: no zero padding anywhere.
const std::string kTime =
    R"(\d{4}-[1-9]\d?-[1-9]\d? (0|[1-9]\d?):(0|[1-9]\d?):(0|[1-9]\d?)\.(0|[1-9]\d{0,2}))";

TEST_F(ServerProcessTest, StartsLogsRunsItsLoopAndLeavesOnServerQuit) {
  Install(TOLVANE_SERVER_DOUBLE_EXE);
  std::time_t before = std::time(nullptr);
  Server server = Start({"1052", "more"});
  ASSERT_TRUE(server.WaitFor("[double] start\n")) << server.Output();
  server.Post(1124);
  server.Post(18);  // a quit message does not end the loop
  server.Post(1125);
  server.Post(1126);
  EXPECT_EQ(server.WaitExit(), 0) << server.Output();
  std::time_t after = std::time(nullptr);

  const std::string exe = (install_ / "TolvaneServer.exe").string();
  const std::string startLine = "\\[" + kTime + "\\]\\[INFO\\]Tolvane server started\\.  \\r\\n";
  EXPECT_TRUE(std::regex_match(
      server.Output(),
      std::regex("\\[cmd\\]cmd : \\[0\\]:" + exe + " \\[1\\]:1052 \\[2\\]:more \n" + startLine +
                 "\\[double\\] create argc=3 launcher=1052 signal=58008 transport=58008\n"
                 "\\[double\\] start\n"
                 "\\[double\\] peer authed\n"
                 "\\[double\\] peer closed\n"
                 "\\[double\\] stop\n")))
      << server.Output();

  std::vector<std::string> files = LogFiles();
  ASSERT_EQ(files.size(), 1u);
  std::set<std::string> names = {LogNameAt(before), LogNameAt(after)};
  EXPECT_TRUE(names.count(files[0])) << files[0];
  std::string log = testing_support::ReadFileText(install_ / "log" / files[0]);
  EXPECT_TRUE(std::regex_match(log, std::regex(startLine))) << log;
  // The console got the same bytes as the file.
  EXPECT_NE(server.Output().find(log), std::string::npos);
  EXPECT_EQ(RetryTimesLine(), "3");
}

TEST_F(ServerProcessTest, SecondStartInTheSessionExitsWithoutATrace) {
  Install(TOLVANE_SERVER_DOUBLE_EXE);
  Server first = Start();
  ASSERT_TRUE(first.WaitFor("[double] start\n")) << first.Output();
  ASSERT_EQ(LogFiles().size(), 1u);
  const fs::path logPath = install_ / "log" / LogFiles()[0];
  const std::string logBefore = testing_support::ReadFileText(logPath);
  const std::string iniBefore = testing_support::ReadFileText(install_ / "Server.ini");

  Server second = Start({"7"});
  EXPECT_EQ(second.WaitExit(), 255);
  EXPECT_EQ(second.Output(),
            "[cmd]cmd : [0]:" + (install_ / "TolvaneServer.exe").string() + " [1]:7 \n");
  EXPECT_EQ(testing_support::ReadFileText(logPath), logBefore);
  EXPECT_EQ(testing_support::ReadFileText(install_ / "Server.ini"), iniBefore);
  EXPECT_EQ(RetryTimesLine(), "3");  // lowered once, by the first start

  first.Post(1126);
  EXPECT_EQ(first.WaitExit(), 0);
}

TEST_F(ServerProcessTest, AServerInAnotherSessionIsNotASecondInstance) {
  Install(TOLVANE_SERVER_DOUBLE_EXE);
  Server first = Start();
  ASSERT_TRUE(first.WaitFor("[double] start\n")) << first.Output();
  Server other = Start({}, /*newSession=*/true);
  ASSERT_TRUE(other.WaitFor("[double] start\n")) << other.Output();
  first.Post(1126);
  other.Post(1126);
  EXPECT_EQ(first.WaitExit(), 0);
  EXPECT_EQ(other.WaitExit(), 0);
  EXPECT_EQ(RetryTimesLine(), "2");
}

TEST_F(ServerProcessTest, RetryTimesRule) {
  Install(TOLVANE_SERVER_DOUBLE_EXE);
  struct Case {
    const char* value;  // nullptr: no key
    const char* written;
  };
  const Case cases[] = {{nullptr, "3"}, {"0", "0"}, {"-2", "0"}, {"7", "6"}, {"abc", "0"}};
  for (const Case& c : cases) {
    std::ofstream(install_ / "Server.ini", std::ios::binary)
        << "[config]\r\nRegion=1\r\n"
        << (c.value ? std::string("retryTimes=") + c.value + "\r\n" : "");
    Server server = Start();
    server.Post(1126);
    EXPECT_EQ(server.WaitExit(), 0) << server.Output();
    EXPECT_EQ(RetryTimesLine(), c.written) << (c.value ? c.value : "(missing)");
  }
}

TEST_F(ServerProcessTest, NoLogFolderMeansConsoleOnly) {
  Install(TOLVANE_SERVER_DOUBLE_EXE);
  fs::remove(install_ / "log");
  Server server = Start();
  ASSERT_TRUE(server.WaitFor("[double] start\n"));
  server.Post(1126);
  EXPECT_EQ(server.WaitExit(), 0);
  EXPECT_TRUE(std::regex_search(server.Output(),
                                std::regex("\\]\\[INFO\\]Tolvane server started\\.  \\r\\n")));
  EXPECT_FALSE(fs::exists(install_ / "log"));
}

// Without its libraries beside it the real Conductor cannot be made (the telemetry library is the
// first it loads).
TEST_F(ServerProcessTest, ProductBuildWithoutItsLibrariesExitsMinusOne) {
  Install(TOLVANE_SERVER_EXE);
  Server server = Start();
  EXPECT_EQ(server.WaitExit(), 255) << server.Output();
  std::vector<std::string> files = LogFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      testing_support::ReadFileText(install_ / "log" / files[0]),
      std::regex("\\[" + kTime + "\\]\\[INFO\\]Tolvane server started\\.  \\r\\n\\[" + kTime +
                 "\\]\\[ERROR\\]can not create conductor\\.  \\r\\n")));
  EXPECT_EQ(RetryTimesLine(), "3");  // written before the Conductor is created
}

// The stand-in launcher starts the server double, which runs the real launcher link.
TEST_F(ServerProcessTest, LauncherLinkCarriesStatusHeartbeatsKeyTurnsAndClose) {
  Install(TOLVANE_SERVER_DOUBLE_EXE);
  Server launcher(TOLVANE_LAUNCHER_EXE, {(install_ / "TolvaneServer.exe").string()}, root_,
                  /*newSession=*/true);
  std::smatch match;
  ASSERT_TRUE(launcher.WaitFor("start-status window=")) << launcher.Output();
  ASSERT_TRUE(launcher.WaitFor("heartbeat window=")) << launcher.Output();
  std::string output = launcher.Output();
  ASSERT_TRUE(
      std::regex_search(output, match, std::regex(R"(start-status window=(\d+) status=0 )")))
      << output;
  const std::string window = match[1];
  EXPECT_NE("0", window);
  EXPECT_NE(std::string::npos, output.find("heartbeat window=" + window));
  EXPECT_NE(std::string::npos,
            testing_support::ReadFileText(install_ / "Running.ini").find("sarvonw=" + window))
      << testing_support::ReadFileText(install_ / "Running.ini");

  // A key of 3 characters comes back as a text reply of 13; the log shows no more than 8.
  launcher.Send("key abc");
  ASSERT_TRUE(launcher.WaitFor("text value=1 text=recv sk : abc\n")) << launcher.Output();
  EXPECT_NE(std::string::npos, launcher.Output().find("[double] session key abc\n"));
  launcher.Send("key 0123456789abcdef");
  ASSERT_TRUE(launcher.WaitFor("[double] session key 0123456789abcdef\n")) << launcher.Output();

  // A TURN record longer than its payload is refused; a close from a stranger is dropped.
  launcher.Send("turns-length 100 cut");
  launcher.Send("from-stranger");
  launcher.Send("turns a:1;b:2");
  ASSERT_TRUE(launcher.WaitFor("[double] turns a:1;b:2\n")) << launcher.Output();
  EXPECT_EQ(std::string::npos, launcher.Output().find("[double] turns cut"));
  EXPECT_EQ(std::string::npos, launcher.Output().find("close signal"));

  launcher.Send("close");
  ASSERT_TRUE(launcher.WaitFor("server exited 0\n")) << launcher.Output();
  std::string log;
  for (const std::string& name : LogFiles())
    log += testing_support::ReadFileText(install_ / "log" / name);
  EXPECT_NE(std::string::npos, log.find("[server] recv sk 01234567. ")) << log;
  EXPECT_EQ(std::string::npos, log.find("0123456789")) << log;
  EXPECT_NE(std::string::npos, log.find("refused")) << log;
  EXPECT_NE(std::string::npos, log.find("is not the launcher's, dropped")) << log;
  EXPECT_NE(std::string::npos, log.find("[server] recv close signal. ")) << log;
}

}  // namespace
}  // namespace Sarvon
