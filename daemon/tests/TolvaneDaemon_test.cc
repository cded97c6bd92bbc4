// Runs TolvaneDaemon.exe from an install folder of the test's own (a copy, since the program
// finds its folder through /proc/self/exe) with a stand-in TolvaneServer.exe beside it, against
// the platform's service manager in a platform root of the test's own. The platform root also
// holds the debugger listener's file, where the watcher's start lines show.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/PlatformRoot.h"
#include "platform/Process.h"
#include "platform/ProcessList.h"
#include "platform/ServiceManager.h"
#include "platform/WindowsSession.h"
#include "tests/support/FileText.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

namespace daemon_service {
namespace {

constexpr uint32_t kWaitMs = 15000;
// The watcher scans every 3 s; a failed start adds 5 s.
constexpr uint32_t kRestartWaitMs = 10000;
constexpr char kFlagsNoWindowHigh[] = "134217856";  // CREATE_NO_WINDOW | HIGH_PRIORITY_CLASS

bool CopyProgram(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  out.close();
  return in.good() && out.good() && chmod(to.c_str(), 0755) == 0;
}

using Result = testing_support::ProgramResult;
using testing_support::ReadFileText;
using testing_support::RunProgram;
using testing_support::WaitUntil;

struct ServerStart {
  pid_t pid = 0;
  int arguments = -1;
  int nice = 0;  // as the server read it first thing, which may be before the daemon set it
  std::string folder;
};

// The nice value a process runs at now.
int Priority(pid_t pid) {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
  return errno == 0 ? nice : INT_MIN;
}

class DaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.ok());
    ASSERT_TRUE(install_.ok());
    ASSERT_TRUE(elsewhere_.ok());
    machine_.emplace(platform::kPlatformRootVariable, root_.path());
    folder_ = install_.path() + "/";
    daemon_ = folder_ + "TolvaneDaemon.exe";
    ASSERT_TRUE(CopyProgram(TOLVANE_DAEMON_EXE, daemon_));
    ASSERT_TRUE(CopyProgram(DAEMON_TEST_SERVER_EXE, folder_ + "TolvaneServer.exe"));
    // A debugger listens from the start.
    std::ofstream(root_.path() + "/debug-output.log").close();
  }

  void TearDown() override {
    RunProgram(daemon_, {"stop"});
    // Whatever the test left running from its folders (servers, a debug-mode daemon) ends here.
    std::vector<platform::ProcessEntry> processes;
    platform::ListProcesses(&processes);
    for (const auto& p : processes) {
      if (p.imagePath.rfind(install_.path() + "/", 0) == 0 ||
          p.imagePath.rfind(elsewhere_.path() + "/", 0) == 0) {
        if (auto process = platform::Process::Open(p.pid))
          process->Terminate(9);
      }
    }
    machine_.reset();
  }

  Result Daemon(const std::string& word) { return RunProgram(daemon_, {word}); }

  // For a failure's message: what a run printed, and what the service's process printed.
  std::string Said(const Result& r) {
    return "exit code " + std::to_string(r.exitCode) + "\nstdout: " + r.out + "\nstderr: " + r.err +
           "\nservice output: " + ReadFileText(root_.path() + "/services/tolvanedeamon/output.log");
  }

  testing::AssertionResult Succeeds(const std::string& word) {
    const Result r = Daemon(word);
    if (r.exitCode == 0)
      return testing::AssertionSuccess();
    return testing::AssertionFailure() << "TolvaneDaemon.exe " << word << ": " << Said(r);
  }

  std::vector<ServerStart> ServerStarts() {
    std::vector<ServerStart> starts;
    std::istringstream lines(ReadFileText(folder_ + "server-starts.log"));
    ServerStart s;
    while (lines >> s.pid >> s.arguments >> s.nice >> s.folder)
      starts.push_back(s);
    return starts;
  }

  // Waits until the server has been started `count` times in all.
  bool WaitForServerStarts(size_t count, uint32_t timeoutMs) {
    return WaitUntil([&] { return ServerStarts().size() >= count; }, timeoutMs, 20);
  }

  std::string DebugOutput() { return ReadFileText(root_.path() + "/debug-output.log"); }

  platform::ServiceStatus Status() {
    platform::ServiceStatus status;
    auto manager = platform::ServiceManager::Open(platform::kScManagerConnect);
    auto service =
        manager ? manager->OpenService("TolvaneDeamon", platform::kServiceQueryStatus) : nullptr;
    if (service)
      service->QueryStatus(&status);
    return status;
  }

  bool WaitForState(uint32_t state) {
    return WaitUntil([&] { return Status().currentState == state; }, kWaitMs, 20);
  }

  testing_support::TempFolder root_{"daemon-root-"};
  testing_support::TempFolder install_{"daemon-install-"};
  testing_support::TempFolder elsewhere_{"daemon-elsewhere-"};
  std::optional<testing_support::ScopedEnvironmentVariable> machine_;  // names root_
  std::string folder_;
  std::string daemon_;
};

bool Running(pid_t pid) {
  return !platform::ProcessImageName(pid).empty();
}

TEST_F(DaemonTest, AnythingButACommandWordPrintsTheHelpText) {
  const std::string help =
      "1.debug or DEBUG to run as common process \n"
      "2.install or INSTALL to install this servce \n"
      "3.uninstall or UNINSTALL to uninstall this service \n"
      "4.run or RUN to start Service \n"
      "5.stop or STOP to pause Service \n";
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"Install"}, {"help"}, {""}, {"install", "run"}}) {
    SCOPED_TRACE(arguments[0]);
    const Result r = RunProgram(daemon_, arguments);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, help);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(DaemonTest, WithoutWordOutsideTheServiceManagerTheDispatcherFails) {
  const Result r = RunProgram(daemon_, {});
  EXPECT_EQ(r.exitCode, -1);
  EXPECT_TRUE(ServerStarts().empty());
}

TEST_F(DaemonTest, InstallRecordsTheServiceAndUninstallRemovesIt) {
  Result r = Daemon("install");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Install Service Success \n");

  auto manager = platform::ServiceManager::Open(platform::kScManagerConnect);
  ASSERT_TRUE(manager);
  auto service = manager->OpenService("tolvanedeamon", platform::kServiceQueryConfig);
  ASSERT_TRUE(service);
  platform::ServiceConfig config;
  ASSERT_TRUE(service->QueryConfig(&config));
  EXPECT_EQ(config.displayName, "TolvaneMonitor");
  EXPECT_EQ(config.description, "Tolvane server deamon process");
  EXPECT_EQ(config.imagePath, "\"" + daemon_ + "\"");
  EXPECT_EQ(config.serviceType, platform::kServiceWin32OwnProcess);
  EXPECT_EQ(config.startType, platform::kServiceAutoStart);
  EXPECT_EQ(config.errorControl, platform::kServiceErrorNormal);
  EXPECT_EQ(config.account, "LocalSystem");
  service.reset();

  r = Daemon("INSTALL");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Create Service Failed[1073] \n");

  r = Daemon("uninstall");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Uninstall Service Success \n");

  // Every word that needs the service now fails with "does not exist" (1060).
  const struct {
    const char* word;
    const char* err;
  } kMissing[] = {
      {"UNINSTALL", "Uninstall failed, OpenService Failed[1060] \n"},
      {"run", "RunService failed, OpenService Failed[1060] \n"},
      {"stop", "StopService failed, OpenService Failed[1060] \n"},
  };
  for (const auto& c : kMissing) {
    SCOPED_TRACE(c.word);
    r = Daemon(c.word);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(DaemonTest, ServiceKeepsTheServerRunningInTheConsoleSessionUntilStopped) {
  ASSERT_TRUE(platform::SetActiveConsoleSessionId(3));
  // A program of the same name elsewhere neither counts as the server nor is ended.
  ASSERT_TRUE(CopyProgram(DAEMON_TEST_SERVER_EXE, elsewhere_.path() + "/TolvaneServer.exe"));
  platform::ProcessStartInfo other;
  other.program = elsewhere_.path() + "/TolvaneServer.exe";
  auto stranger = platform::Process::Start(other);
  ASSERT_TRUE(stranger);

  ASSERT_TRUE(Succeeds("install"));
  Result r = Daemon("run");
  EXPECT_EQ(r.exitCode, 0) << Said(r);
  EXPECT_EQ(r.out, "start service success \n");

  ASSERT_TRUE(WaitForServerStarts(1, kWaitMs));
  const ServerStart first = ServerStarts()[0];
  EXPECT_EQ(first.arguments, 0);
  EXPECT_EQ(first.folder + "/", folder_);
  EXPECT_EQ(platform::ProcessSessionId(first.pid), 3u);
  // The daemon raises the server's priority just after starting it, so the server's own look at
  // its priority (first.nice) can come before that; what counts is the priority it runs at.
  if (geteuid() == 0) {
    EXPECT_TRUE(WaitUntil([&] { return Priority(first.pid) == -10; }, kWaitMs, 20))
        << "nice " << Priority(first.pid);
  }
  EXPECT_EQ(DebugOutput().find(std::string("\t[daemon]flag ") + kFlagsNoWindowHigh +
                               ", start TolvaneServer.exe 1-0 \n"),
            DebugOutput().find("\t[daemon]flag "))
      << DebugOutput();

  ASSERT_TRUE(WaitForState(platform::kServiceRunning));
  r = Daemon("run");
  EXPECT_EQ(r.exitCode, 0) << Said(r);
  EXPECT_EQ(r.out, "service is already running \n");

  // A server that ends is started again within the watch period.
  ASSERT_TRUE(platform::Process::Open(first.pid)->Terminate(0));
  ASSERT_TRUE(WaitForServerStarts(2, kRestartWaitMs));
  const ServerStart second = ServerStarts()[1];
  EXPECT_NE(second.pid, first.pid);
  EXPECT_TRUE(Running(second.pid));

  const pid_t servicePid = Status().processId;
  ASSERT_NE(servicePid, 0);
  r = Daemon("stop");
  EXPECT_EQ(r.exitCode, 0) << Said(r);
  EXPECT_EQ(r.out, "StopService success \n");
  EXPECT_EQ(Status().currentState, platform::kServiceStopped);
  // The service process has ended with its watcher, so nothing can start the server again.
  EXPECT_TRUE(WaitUntil([&] { return !Running(servicePid); }, kWaitMs, 20));
  EXPECT_FALSE(Running(second.pid));
  EXPECT_EQ(ServerStarts().size(), 2u);
  EXPECT_EQ(stranger->Wait(0), platform::kWaitTimeout);
  EXPECT_NE(ReadFileText(root_.path() + "/services/tolvanedeamon/output.log")
                .find("service main start\nservice is now running \n"),
            std::string::npos);

  r = Daemon("stop");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "Service is already stopped \n");
  stranger->Terminate(0);
}

TEST_F(DaemonTest, UninstallOfARunningServiceTakesEffectWhenItStops) {
  ASSERT_TRUE(Succeeds("install"));
  ASSERT_TRUE(Succeeds("run"));
  ASSERT_TRUE(WaitForState(platform::kServiceRunning));
  EXPECT_TRUE(Succeeds("uninstall"));
  // Marked for deletion: it cannot be installed again until it has stopped.
  Result r = Daemon("install");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Create Service Failed[1072] \n");
  r = Daemon("stop");
  EXPECT_EQ(r.out, "StopService success \n") << Said(r);
  r = Daemon("install");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Install Service Success \n");
}

TEST_F(DaemonTest, AServiceWhoseProcessDiedReadsAsStoppedAndRunsAgain) {
  ASSERT_TRUE(Succeeds("install"));
  ASSERT_TRUE(Succeeds("run"));
  ASSERT_TRUE(WaitForState(platform::kServiceRunning));
  const pid_t servicePid = Status().processId;
  ASSERT_TRUE(platform::Process::Open(servicePid)->Terminate(9));
  ASSERT_TRUE(WaitForState(platform::kServiceStopped));
  EXPECT_EQ(Status().win32ExitCode, platform::kErrorProcessAborted);
  const Result r = Daemon("run");
  EXPECT_EQ(r.exitCode, 0) << Said(r);
  EXPECT_EQ(r.out, "start service success \n");
  EXPECT_TRUE(WaitForState(platform::kServiceRunning));
}

TEST_F(DaemonTest, DebugModeStartsTheServerInTheForegroundAsConsoleSaysAndRetriesWithoutConsole) {
  // No one at the console: each try fails and is reported, then tried again 5 s later.
  ASSERT_TRUE(platform::SetActiveConsoleSessionId(platform::kNoConsoleSession));
  std::ofstream(folder_ + "Server.ini") << "[Config]\r\nConsole=1\r\n";
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  platform::ProcessStartInfo info;
  info.program = daemon_;
  info.arguments = {"debug"};
  info.stdoutFd = out[1];
  auto debug = platform::Process::Start(info);
  close(out[1]);
  ASSERT_TRUE(debug);
  char buf[64] = {};
  EXPECT_GT(read(out[0], buf, sizeof(buf) - 1), 0);
  close(out[0]);
  EXPECT_STREQ(buf, "start debug...  \n");

  ASSERT_TRUE(
      WaitUntil([&] { return DebugOutput().find("[daemon]") != std::string::npos; }, kWaitMs, 20));
  EXPECT_NE(DebugOutput().find("\t[daemon]flag 0, start TolvaneServer.exe 0-87 \n"),
            std::string::npos)
      << DebugOutput();
  EXPECT_TRUE(ServerStarts().empty());

  ASSERT_TRUE(platform::SetActiveConsoleSessionId(1));
  ASSERT_TRUE(WaitForServerStarts(1, kRestartWaitMs));
  const ServerStart start = ServerStarts()[0];
  // Console=1: no CREATE_NO_WINDOW and normal priority.
  EXPECT_EQ(start.nice, 0);
  EXPECT_NE(DebugOutput().find("\t[daemon]flag 0, start TolvaneServer.exe 1-0 \n"),
            std::string::npos);
  EXPECT_EQ(debug->Wait(0), platform::kWaitTimeout);
  debug->Terminate(0);
}

}  // namespace
}  // namespace daemon_service
