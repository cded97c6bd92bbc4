/*
 * Runs the current test case again in a forked child that re-executes the test program, filtered
 * to that one case, from a fresh folder. The child finds the SIGNAL_TEST_ISOLATED variable set, so
 * its own RunIsolated call returns false and the test body runs there. Before exec, the child
 * enters a network namespace of its own, brings up loopback and points the platform root at the
 * folder's "machine" subfolder. The parent waits with a timeout, then reads the child's JSON
 * result to learn whether it skipped. The folder is removed only when the child passed.
 */
#include "signal/tests/support/IsolatedRun.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace signal_test {
namespace {

constexpr char kMarker[] = "SIGNAL_TEST_ISOLATED";

// readlink does not null-terminate, so one byte is kept free for the terminator; on failure the
// result is empty.
std::string SelfPath() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return "";
  path[n] = '\0';
  return path;
}

// The result is the stream state after the write, so a file that cannot be opened gives false.
bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out);
}

// A network namespace of our own: as root directly, otherwise inside a user namespace that maps
// our user to itself.
bool EnterOwnNetwork() {
  // The ids are read before the second unshare, because inside the new user namespace they would
  // read as unmapped until the maps are written. The kernel requires setgroups to be "deny" before
  // an unprivileged process writes gid_map.
  if (unshare(CLONE_NEWNET) == 0) return true;
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
  WriteFile("/proc/self/setgroups", "deny");
  WriteFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n");
  WriteFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
  return true;
}

void LoopbackUp() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (ioctl(fd, SIOCGIFFLAGS, &request) == 0) {
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    ioctl(fd, SIOCSIFFLAGS, &request);
  }
  close(fd);
}

}  // namespace

// Empty in the parent, since only the child gets the marker.
std::string IsolatedFolder() {
  const char* marker = std::getenv(kMarker);
  return marker ? marker : "";
}

std::string InstallFolder() { return TOLVANE_INSTALL_DIR; }

bool RunIsolated(bool* skipped, int timeoutSeconds) {
  *skipped = false;
  if (!IsolatedFolder().empty()) return false;

  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  // For suite Conn and test Reconnects this gives "--gtest_filter=Conn.Reconnects", so the child
  // runs that case alone.
  std::string filter =
      std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  std::string self = SelfPath();
  std::filesystem::path base = std::filesystem::path(self).parent_path();
  // Next to the test program when that folder can be written (a hard link then serves as the
  // program), else in the temporary folder with a copy.
  std::vector<char> folder;
  // mkdtemp fills in the XXXXXX in place, hence the writable vector. The test program's folder is
  // tried before the temporary folder.
  for (std::filesystem::path place : {base, std::filesystem::temp_directory_path()}) {
    std::string pattern = (place / "signal-run-XXXXXX").string();
    folder.assign(pattern.begin(), pattern.end());
    folder.push_back('\0');
    if (mkdtemp(folder.data())) break;
    folder.clear();
  }
  if (folder.empty()) {
    ADD_FAILURE() << "cannot make a test folder";
    return true;
  }
  std::string dir = folder.data();
  std::string program = dir + "/TolvaneServer.exe";
  // A hard link fails across file systems or without permission; then a copy with owner read,
  // write and execute serves. If the copy fails too, execl fails and the child exits 127.
  if (link(self.c_str(), program.c_str()) != 0) {
    std::error_code ec;
    std::filesystem::copy_file(self, program, ec);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all, ec);
  }
  std::filesystem::create_directories(dir + "/machine");

  pid_t pid = fork();
  // The namespace, chdir and environment are set before execl so the re-executed program inherits
  // them; 126 means chdir failed.
  if (pid == 0) {
    if (EnterOwnNetwork()) {
      LoopbackUp();
    } else {
      std::fprintf(stderr, "warning: no network namespace; the test shares 127.0.0.1:9002\n");
    }
    if (chdir(dir.c_str()) != 0) _exit(126);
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
  // A pidfd lets poll wait for the child's end with a timeout; if it cannot be opened, ended stays
  // true and waitpid below blocks without one.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool ended = true;
  if (pidfd >= 0) {
    pollfd wait{pidfd, POLLIN, 0};
    ended = poll(&wait, 1, timeoutSeconds * 1000) > 0;
    close(pidfd);
  }
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(ended) << "the isolated test did not end within " << timeoutSeconds << " s";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the isolated test failed (status " << status << "); its folder is kept: " << dir;
  // The folder is kept on failure for inspection. Skipping is found by searching the gtest JSON
  // for the SKIPPED result.
  if (ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    std::ifstream result(dir + "/result.json");
    std::string text((std::istreambuf_iterator<char>(result)), std::istreambuf_iterator<char>());
    *skipped = text.find("\"result\": \"SKIPPED\"") != std::string::npos;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // The parent always returns true, so the caller's body returns even after a failure.
  return true;
}

}  // namespace signal_test
