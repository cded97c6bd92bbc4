// A test program's programs and its run's folder end with it however it ends: stopped as a person
// stops a run (SIGINT to its group), killed as CTest does on a timeout (the process it started and
// every process below it), crashed, or ended with its programs still running. It ends with its
// tests' status however its processes are scheduled, keeps the signals it was started ignoring,
// and keeps its run's folder where the tests find it from any folder.
#include "tests/support/RunReaper.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/LineProgram.h"
#include "tests/support/ProcessThreads.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

namespace testing_support {
namespace {

constexpr int kWaitMs = 20000;

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// The text after `key ` in the first line that starts with it.
std::string Field(const LineProgram& program, const std::string& key) {
  for (const std::string& line : program.Lines()) {
    if (line.rfind(key + " ", 0) == 0)
      return line.substr(key.size() + 1);
  }
  return std::string();
}

// Descriptors of processes, to see their end without confusing them with a later process that
// gets a pid again.
class ProcessEnds {
 public:
  explicit ProcessEnds(const std::vector<pid_t>& pids) {
    for (const pid_t pid : pids)
      fds_.push_back(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  }
  ~ProcessEnds() {
    for (const int fd : fds_) {
      if (fd >= 0)
        close(fd);
    }
  }
  ProcessEnds(const ProcessEnds&) = delete;
  ProcessEnds& operator=(const ProcessEnds&) = delete;

  bool AllOpened() const {
    for (const int fd : fds_) {
      if (fd < 0)
        return false;
    }
    return true;
  }
  // How many have not ended.
  int Living() const {
    int living = 0;
    for (const int fd : fds_) {
      pollfd ended{fd, POLLIN, 0};
      living += poll(&ended, 1, 0) == 0;
    }
    return living;
  }

 private:
  std::vector<int> fds_;
};

// As CTest ends a test program on its timeout: stops it, kills every process below it, then it.
void KillAsOnATimeout(pid_t pid) {
  kill(pid, SIGSTOP);
  for (const pid_t below : LivingDescendants(pid))
    kill(below, SIGKILL);
  kill(pid, SIGKILL);
}

// Starts the probe as CTest starts a test program: not inside a run of ours, and with every signal
// at its default action whatever this test program was started with, then with `signalSetup`
// (options of /usr/bin/env: --ignore-signal=HUP, --block-signal=INT).
bool StartProbe(LineProgram& probe,
                const std::vector<std::string>& probeArguments,
                const std::vector<std::string>& environment = {},
                const std::vector<std::string>& signalSetup = {},
                const std::string& folder = std::string()) {
  std::vector<std::string> arguments = {"--default-signal"};
  arguments.insert(arguments.end(), signalSetup.begin(), signalSetup.end());
  arguments.push_back(REAPER_PROBE_PATH);
  arguments.insert(arguments.end(), probeArguments.begin(), probeArguments.end());
  std::vector<std::string> variables = {std::string(kRunFolderVariable) + "="};
  variables.insert(variables.end(), environment.begin(), environment.end());
  return probe.Start("/usr/bin/env", arguments, variables, folder);
}

// The probe's pids, from its "pids" line: tests, reaper, child, grandchild, daemon.
std::vector<pid_t> Pids(const LineProgram& probe) {
  std::istringstream fields(Field(probe, "pids"));
  std::vector<pid_t> pids;
  for (pid_t pid = 0; fields >> pid;)
    pids.push_back(pid);
  return pids;
}

struct Ending {
  const char* name;
  bool stubborn;  // a daemon below ignores SIGTERM
  std::function<void(LineProgram&)> end;
  int exitCode;       // what the one who started the program sees
  bool goneWhenEnds;  // all is gone by the time the program's end is seen
};

TEST(RunReaper, ATestProgramsProgramsAndFoldersEndWithItHoweverItEnds) {
  const Ending endings[] = {
      {"SIGINT to its group", false, [](LineProgram& p) { kill(-p.pid(), SIGINT); }, 128 + SIGINT,
       true},
      {"SIGTERM", false, [](LineProgram& p) { kill(p.pid(), SIGTERM); }, 128 + SIGTERM, true},
      {"SIGKILL", true, [](LineProgram& p) { kill(p.pid(), SIGKILL); }, 128 + SIGKILL, false},
      {"CTest's timeout", false, [](LineProgram& p) { KillAsOnATimeout(p.pid()); }, 128 + SIGKILL,
       false},
      {"SIGKILL to its group", false, [](LineProgram& p) { kill(-p.pid(), SIGKILL); },
       128 + SIGKILL, false},
      {"a crash", false, [](LineProgram& p) { p.Command("crash"); }, 128 + SIGABRT, true},
      {"its end with programs left", false, [](LineProgram& p) { p.Command("exit 0"); }, 0, true},
      {"a failure", false, [](LineProgram& p) { p.Command("exit 3"); }, 3, true},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    LineProgram probe;
    ASSERT_TRUE(StartProbe(probe, ending.stubborn ? std::vector<std::string>{"--stubborn"}
                                                  : std::vector<std::string>{}));
    ASSERT_GE(probe.WaitForText("pids ", kWaitMs), 0) << probe.LastWith("");
    const std::vector<pid_t> pids = Pids(probe);
    ASSERT_EQ(pids.size(), 5u) << Field(probe, "pids");
    ProcessEnds ends(pids);
    ASSERT_TRUE(ends.AllOpened());
    const std::string run = Field(probe, "run");
    const std::string folder = Field(probe, "folder");
    ASSERT_FALSE(run.empty());
    ASSERT_EQ(folder.rfind(run + "/", 0), 0u) << folder;  // made in the run's folder
    ASSERT_TRUE(Exists(run + "/from-child"));             // the child's TMPDIR too

    ending.end(probe);
    EXPECT_EQ(probe.WaitExit(kWaitMs), ending.exitCode);
    if (ending.goneWhenEnds) {
      EXPECT_EQ(ends.Living(), 0);
      EXPECT_FALSE(Exists(run));
    }
    EXPECT_TRUE(WaitUntil([&] { return ends.Living() == 0; }, kWaitMs + kRunReaperGraceMs))
        << ends.Living() << " of the tests, the reaper, the child, the grandchild and the daemon";
    // The reaper removes the folder before it ends.
    EXPECT_FALSE(Exists(run));
  }
}

// Whether `signal` is pending for the process (for one of its threads or for all of them).
bool Pending(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  bool pending = false;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
      pending = pending || ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1) != 0;
  }
  return pending;
}

// Whatever the order the kernel runs them in, the one who started a test program gets the tests'
// status: here the process that starts the reaper is held off the CPU after its fork until the
// tests have ended and the reaper has reported and gone.
TEST(RunReaper, TheTestsStatusReachesTheWaiterHoweverItsProcessesAreScheduled) {
  for (const int code : {0, 3}) {
    SCOPED_TRACE(code);
    LineProgram probe;
    ASSERT_TRUE(StartProbe(probe, {}, {"REAPER_PROBE_HOLD=middle"}));
    ASSERT_GE(probe.WaitForText("pids ", kWaitMs), 0) << probe.LastWith("");
    ASSERT_GE(probe.WaitForText("held ", kWaitMs), 0);
    const pid_t middle = std::stoi(Field(probe, "held"));
    const std::vector<pid_t> pids = Pids(probe);
    ASSERT_EQ(pids.size(), 5u);
    ProcessEnds ends(pids);
    ASSERT_TRUE(ends.AllOpened());
    ASSERT_TRUE(WaitUntil([&] { return ProcessState(middle) == 'T'; }, kWaitMs));

    probe.Command("exit " + std::to_string(code));
    EXPECT_TRUE(WaitUntil([&] { return ends.Living() == 0; }, kWaitMs + kRunReaperGraceMs))
        << ends.Living() << " of the tests, the reaper and what they started";
    kill(middle, SIGCONT);
    EXPECT_EQ(probe.WaitExit(kWaitMs), code);
  }
}

// A program started with stop signals ignored (nohup, a shell's background job) or blocked keeps
// them so in the waiter, the reaper and the tests, as it would without a reaper; a signal it does
// not ignore still ends it at once. With SIGCHLD ignored it still sees its tests end.
TEST(RunReaper, SignalsAProgramWasStartedToIgnoreEndNothing) {
  struct Start {
    const char* name;
    std::vector<std::string> signalSetup;
    std::vector<int> ignoredSent;  // sent to the probe's group and its reaper
    const char* ignored;           // as the tests' process reports them
    const char* blocked;
  };
  const Start starts[] = {
      {"nohup", {"--ignore-signal=HUP"}, {SIGHUP}, "HUP", ""},
      {"a script's background job",
       {"--ignore-signal=INT", "--ignore-signal=QUIT"},
       {SIGINT, SIGQUIT},
       "INT QUIT",
       ""},
      {"SIGINT blocked", {"--block-signal=INT"}, {SIGINT}, "", "INT"},
      {"SIGCHLD ignored", {"--ignore-signal=CHLD"}, {}, "CHLD", ""},
  };
  for (const Start& start : starts) {
    SCOPED_TRACE(start.name);
    LineProgram probe;
    ASSERT_TRUE(StartProbe(probe, {}, {}, start.signalSetup));
    ASSERT_GE(probe.WaitForText("pids ", kWaitMs), 0) << probe.LastWith("");
    EXPECT_EQ(Field(probe, "ignored"), start.ignored);
    EXPECT_EQ(Field(probe, "blocked"), start.blocked);
    const std::vector<pid_t> pids = Pids(probe);
    ASSERT_EQ(pids.size(), 5u);
    ProcessEnds ends(pids);
    ASSERT_TRUE(ends.AllOpened());
    const pid_t reaper = pids[1];

    // The reaper is held while the signals come, so one it would take stays pending for the look.
    kill(reaper, SIGSTOP);
    ASSERT_TRUE(WaitUntil([&] { return ProcessState(reaper) == 'T'; }, kWaitMs));
    for (const int signal : start.ignoredSent) {
      kill(-probe.pid(), signal);
      kill(reaper, signal);
      if (std::string(start.blocked).empty()) {
        EXPECT_FALSE(Pending(reaper, signal)) << "signal " << signal;
      }
    }
    kill(reaper, SIGCONT);
    if (std::string(start.ignored) == "CHLD") {
      // The tests' end is seen, and their status passed on.
      probe.Command("exit 3");
      EXPECT_EQ(probe.WaitExit(kWaitMs), 3);
    } else {
      // The waiter reads the lowest pending signal first: had it taken one of those, it would end
      // by that one and not by SIGTERM.
      kill(probe.pid(), SIGTERM);
      EXPECT_EQ(probe.WaitExit(kWaitMs), 128 + SIGTERM);
    }
    EXPECT_TRUE(WaitUntil([&] { return ends.Living() == 0; }, kWaitMs + kRunReaperGraceMs))
        << ends.Living() << " of the tests, the reaper and what they started";
  }
}

// With TMPDIR a relative path, the run's folder is still found from the tests' other folders. The
// probe gets the test's own TMPDIR too, behind its own, as the one who started it left it.
TEST(RunReaper, TheRunsFolderIsAbsoluteWhenTmpdirIsRelative) {
  TempFolder here("relative-");
  ASSERT_TRUE(here.ok());
  ASSERT_EQ(mkdir((here.path() + "/tmp").c_str(), 0700), 0);
  LineProgram probe;
  ASSERT_TRUE(StartProbe(probe, {}, {"TMPDIR=tmp"}, {}, here.path()));
  ASSERT_GE(probe.WaitForText("pids ", kWaitMs), 0) << probe.LastWith("");
  const std::string run = Field(probe, "run");
  EXPECT_EQ(run.rfind(here.path() + "/tmp/tolvane-run-", 0), 0u) << run;
  EXPECT_TRUE(Exists(run + "/from-child"));  // written by a child in another folder
  probe.Command("exit 0");
  EXPECT_EQ(probe.WaitExit(kWaitMs), 0);
  EXPECT_FALSE(Exists(run));
}

}  // namespace
}  // namespace testing_support
