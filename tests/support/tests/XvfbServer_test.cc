// The shared X server helper: a server that a test stops keeps its display number until it is
// started again, whatever other servers start in the gap; a test killed while its server is up
// leaves no lock of its number behind.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ProcessThreads.h"
#include "tests/support/TempFolder.h"
#include "tests/support/XvfbServer.h"

namespace testing_support {
namespace {

TEST(XvfbServer, AStoppedServerComesBackOnItsNumberWhileOthersStart) {
  std::string error;
  XvfbServer first(64, 64);
  ASSERT_TRUE(first.Start(&error)) << error;
  const int number = first.Number();
  first.Stop();

  XvfbServer second(64, 64);
  ASSERT_TRUE(second.Start(&error)) << error;
  EXPECT_NE(second.Number(), number);

  ASSERT_TRUE(first.Start(&error)) << error;
  EXPECT_EQ(first.Number(), number);
  EXPECT_NE(first.Display(), second.Display());
}

// The files in /tmp, outside the run's folder, that a process has open.
std::vector<std::string> OpenInTmp(pid_t pid) {
  std::vector<std::string> files;
  const std::string run = RunFolder();
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (std::filesystem::directory_iterator it(fds, error), end; !error && it != end;
       it.increment(error)) {
    const std::string target = std::filesystem::read_symlink(it->path(), error).string();
    if (target.rfind("/tmp/", 0) == 0 && (run.empty() || target.rfind(run + "/", 0) != 0))
      files.push_back(target);
  }
  return files;
}

TEST(XvfbServer, AHolderKilledWhileItsServerIsUpLeavesNoLockBehind) {
  int line[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(line[0]);
    XvfbServer server(64, 64);
    std::string error;
    const int number = server.Start(&error) ? server.Number() : -1;
    char end;
    if (write(line[1], &number, sizeof number) == static_cast<ssize_t>(sizeof number))
      (void)!read(line[1], &end, 1);  // until it is killed
    _exit(0);
  }
  close(line[1]);
  pollfd started{line[0], POLLIN, 0};
  int number = -1;
  const bool answered = poll(&started, 1, 20000) == 1 && read(line[0], &number, sizeof number) ==
                                                             static_cast<ssize_t>(sizeof number);
  // What the holder opened itself: it shares the files this process has open (a log of CTest's,
  // when the tree is in /tmp), which stay.
  std::vector<std::string> held = OpenInTmp(holder);
  for (const std::string& shared : OpenInTmp(getpid()))
    held.erase(std::remove(held.begin(), held.end(), shared), held.end());
  const pid_t xvfb = ChildNamed(holder, "Xvfb");
  const int xvfbEnd = xvfb > 0 ? static_cast<int>(syscall(SYS_pidfd_open, xvfb, 0)) : -1;
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(line[0]);
  // Its Xvfb is left to the run's reaper, which ends it with SIGTERM.
  if (xvfbEnd >= 0) {
    kill(xvfb, SIGTERM);
    pollfd ended{xvfbEnd, POLLIN, 0};
    EXPECT_EQ(poll(&ended, 1, 20000), 1);
    close(xvfbEnd);
  }
  ASSERT_TRUE(answered && number >= 0) << "the holder's server did not start";

  for (const std::string& path : held) {
    struct stat info;
    EXPECT_NE(lstat(path.c_str(), &info), 0) << path << " is left";
  }
}

}  // namespace
}  // namespace testing_support
