/*
 * Runs the current test again as a fresh copy of the test program in a forked child. The child
 * enters its own network namespace when it can, moves into a temporary folder, sets the marker
 * variable and execs the program there with a filter that names just this test. In that child run
 * IsolatedFolder reads the marker back, so RunIsolated returns false and the test body runs. The
 * parent waits on a process descriptor, kills the child on timeout and reads the child's JSON
 * result to tell a pass from a skip.
 */
#include "tests/support/IsolatedRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/FileText.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/TempFolder.h"

namespace testing_support {
namespace {

// Set only in the exec'd child, to its folder; its presence is how a run knows it is the isolated
// one.
constexpr char kMarker[] = "TOLVANE_ISOLATED_TEST_FOLDER";

std::string SelfPath() {
  char path[4096];
  // readlink writes no terminator, so one byte is kept free for the one added below.
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0)
    return "";
  path[n] = '\0';
  return path;
}

}  // namespace

std::string IsolatedFolder() {
  const char* marker = std::getenv(kMarker);
  return marker ? marker : "";
}

std::string InstallFolder() {
  return TOLVANE_INSTALL_DIR;
}

bool RunIsolated(bool* skipped, int timeoutSeconds) {
  *skipped = false;
  // Already the child: the caller's body must run here rather than start another child.
  if (!IsolatedFolder().empty())
    return false;

  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  // Selects exactly the running test, for example --gtest_filter=Suite.Case, so the child runs
  // nothing else.
  std::string filter =
      std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  const std::string self = SelfPath();
  // In the temporary folder, the run's, which goes with the run however it ends: a hard link to
  // the test program, or a copy where the folder is on another file system than the program.
  TempFolder folder("isolated-run-");
  if (!folder.ok()) {
    ADD_FAILURE() << "cannot make a test folder";
    return true;
  }
  const std::string program = folder.path() + "/TolvaneServer.exe";
  // Any link failure falls back to a copy, which is then given owner read, write and execute
  // rights.
  if (link(self.c_str(), program.c_str()) != 0) {
    std::error_code error;
    std::filesystem::copy_file(self, program, error);
    if (!error)
      std::filesystem::permissions(program, std::filesystem::perms::owner_all, error);
    if (error) {
      ADD_FAILURE() << "cannot place the test program in " << folder.path() << ": "
                    << error.message();
      return true;
    }
  }
  const std::string dir = folder.path();
  std::filesystem::create_directories(dir + "/machine");

  pid_t pid = fork();
  if (pid == 0) {
    // As root directly, otherwise inside a user namespace that maps our user to itself.
    if (EnterNetworkNamespace(nullptr, NamespaceRights::kOrUserNamespace)) {
      BringLoopbackUp();
    } else {
      std::fprintf(stderr, "warning: no network namespace; the test shares 127.0.0.1:9002\n");
    }
    // Exit codes 126 and 127 mark a failed chdir or exec, which the parent counts as a failed
    // test.
    if (chdir(dir.c_str()) != 0)
      _exit(126);
    setenv(kMarker, dir.c_str(), 1);
    setenv("TOLVANE_PLATFORM_ROOT", (dir + "/machine").c_str(), 1);
    std::string output = "--gtest_output=json:" + dir + "/result.json";
    execl(program.c_str(), "TolvaneServer.exe", filter.c_str(), output.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return true;
  }
  // Without a process descriptor, ended stays true and the waitpid below blocks with no timeout.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool ended = true;
  if (pidfd >= 0) {
    pollfd wait{pidfd, POLLIN, 0};
    // Zero on timeout and negative on error are both taken as not ended.
    ended = poll(&wait, 1, timeoutSeconds * 1000) > 0;
    close(pidfd);
  }
  // The kill comes before waitpid, so the wait that reaps the child cannot hang.
  if (!ended)
    kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(ended) << "the isolated test did not end within " << timeoutSeconds << " s";
  // Pass or fail comes from the exit status alone; the JSON is read only to spot GoogleTest's
  // skipped result.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    const std::string text = ReadFileText(dir + "/result.json");
    *skipped = text.find("\"result\": \"SKIPPED\"") != std::string::npos;
  } else {
    // For a look at what the failed test left.
    ADD_FAILURE() << "the isolated test failed (status " << status
                  << "); its folder is kept: " << folder.Keep();
  }
  return true;
}

}  // namespace testing_support
