// A test program's programs and its run's folder end with it however it ends: stopped as a person
// stops a run (SIGINT to its group), killed as CTest does on a timeout (the process it started and
// every process below it), crashed, or ended with its programs still running.
#include "tests/support/RunReaper.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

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
    // Started as CTest starts a test program: not inside a run of ours.
    ASSERT_TRUE(probe.Start(
        REAPER_PROBE_PATH,
        ending.stubborn ? std::vector<std::string>{"--stubborn"} : std::vector<std::string>{},
        std::vector<std::string>{std::string(kRunFolderVariable) + "="}));
    ASSERT_GE(probe.WaitForText("pids ", kWaitMs), 0) << probe.LastWith("");
    std::istringstream fields(Field(probe, "pids"));
    std::vector<pid_t> pids;  // tests, reaper, child, grandchild, daemon
    for (pid_t pid = 0; fields >> pid;)
      pids.push_back(pid);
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

}  // namespace
}  // namespace testing_support
