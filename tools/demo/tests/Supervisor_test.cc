#include "tools/demo/Supervisor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>

#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"
#include "tools/demo/StopSignals.h"

namespace demo {
namespace {

bool Gone(pid_t pid) {
  return kill(pid, 0) != 0 && errno == ESRCH;
}

class SupervisorTest : public ::testing::Test {
 protected:
  // The pids a child printed, one a line, once it has printed `count` of them (5 s at most).
  std::vector<pid_t> PrintedPids(const std::string& path, size_t count) {
    std::vector<pid_t> pids;
    testing_support::WaitUntil(
        [&] {
          pids.clear();
          std::ifstream file(path);
          pid_t pid;
          while (file >> pid)
            pids.push_back(pid);
          return pids.size() >= count;
        },
        5000, 10);
    return pids;
  }

  StopSignals signals_;  // blocks the stop signals in this process, as the demo does
  testing_support::TempFolder folder_{"demo-supervisor-"};
};

// What a child started (in its group, in a session of its own, or ignoring SIGTERM) all ends,
// is reaped, and nothing is left below the supervisor.
TEST_F(SupervisorTest, StopAllLeavesNothingOfWhatItStartedOrWhatThoseStarted) {
  Supervisor supervisor(signals_.set());
  const std::string out = folder_.path() + "/pids";
  std::string why;
  const pid_t parent = supervisor.Start({"sh", "-c",
                                         "sleep 300 & echo $!; setsid sleep 300 & echo $!; "
                                         "sh -c 'trap \"\" TERM; exec sleep 300' & echo $!; wait"},
                                        -1, out, "", &why);
  ASSERT_GT(parent, 0) << why;
  const pid_t stubborn = supervisor.Start({"sh", "-c", "trap '' TERM; echo $$; exec sleep 300"}, -1,
                                          folder_.path() + "/stubborn", "", &why);
  ASSERT_GT(stubborn, 0) << why;
  std::vector<pid_t> pids = PrintedPids(out, 3);
  ASSERT_EQ(pids.size(), 3u);
  ASSERT_EQ(PrintedPids(folder_.path() + "/stubborn", 1).size(), 1u);
  pids.push_back(parent);
  pids.push_back(stubborn);

  supervisor.StopAll(300);
  for (pid_t pid : pids)
    EXPECT_TRUE(Gone(pid)) << pid;
  EXPECT_TRUE(Supervisor::ChildrenOf(getpid()).empty());
  EXPECT_FALSE(supervisor.Running(parent));
}

// The demo blocks the stop signals; a child gets them back, so SIGTERM ends it at once.
TEST_F(SupervisorTest, ChildrenTakeTheStopSignalsAtTheirDefault) {
  Supervisor supervisor(signals_.set());
  std::string why;
  const pid_t child = supervisor.Start({"sleep", "300"}, -1, "", "", &why);
  ASSERT_GT(child, 0) << why;
  EXPECT_TRUE(supervisor.Running(child));
  EXPECT_EQ(supervisor.ExitCode(child), -1);
  supervisor.StopGroup(child, 20000);
  EXPECT_EQ(supervisor.ExitCode(child), 128 + SIGTERM);
}

TEST_F(SupervisorTest, SaysWhyAProgramDoesNotStart) {
  Supervisor supervisor(signals_.set());
  std::string why;
  EXPECT_EQ(supervisor.Start({"no-such-program-here"}, -1, "", "", &why), -1);
  EXPECT_NE(why.find("no-such-program-here"), std::string::npos) << why;
  EXPECT_NE(why.find("No such file"), std::string::npos) << why;
  EXPECT_EQ(supervisor.Start({"true"}, -1, "/no/such/folder/out", "", &why), -1);
  EXPECT_NE(why.find("cannot start true"), std::string::npos) << why;
}

TEST_F(SupervisorTest, AStopSignalWaitsForTheMainLoop) {
  EXPECT_EQ(signals_.Wait(0), 0);
  kill(getpid(), SIGHUP);
  EXPECT_EQ(signals_.Wait(1000), SIGHUP);
  EXPECT_EQ(signals_.Wait(0), SIGHUP);  // stays stopped
}

}  // namespace
}  // namespace demo
