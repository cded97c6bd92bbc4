#include "modules/audio/tests/PulseDaemon.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

extern char** environ;

namespace testing_audio {

bool PulseDaemon::Start(std::string* error) {
  char pattern[] = "/tmp/tolvane-pulse-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    *error = "mkdtemp failed";
    return false;
  }
  folder_ = pattern;  // mkdtemp makes it 0700, as the daemon wants its runtime folder
  std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + folder_, "PULSE_RUNTIME_PATH=" + folder_,
                                  "PULSE_STATE_PATH=" + folder_, "HOME=" + folder_,
                                  "PATH=/usr/bin:/bin"};
  std::vector<std::string> args = {
      "pulseaudio", "-n", "--daemonize=yes", "--exit-idle-time=-1", "--disable-shm=yes",
      "--log-target=file:" + folder_ + "/log.txt",
      "--load=module-null-sink sink_name=tolvane_test rate=48000 channels=2",
      "--load=module-native-protocol-unix auth-anonymous=1 socket=" + folder_ + "/native"};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t launcher = -1;
  if (posix_spawnp(&launcher, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()) != 0) {
    *error = "pulseaudio could not be started";
    return false;
  }
  // With --daemonize=yes the launcher exits once the daemon is ready, 0 on success.
  int status = 0;
  waitpid(launcher, &status, 0);
  std::ifstream pidFile(folder_ + "/pid");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !(pidFile >> pid_)) {
    std::ifstream log(folder_ + "/log.txt");
    *error = "pulseaudio did not start: " + std::string(std::istreambuf_iterator<char>(log), {});
    pid_ = -1;
    return false;
  }
  return true;
}

void PulseDaemon::Stop() {
  if (pid_ > 0) {
    // Not our child once it daemonised: wait for its end through a pid file descriptor.
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    kill(pid_, SIGTERM);
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 5000) == 0) kill(pid_, SIGKILL);
      close(fd);
    }
    pid_ = -1;
  }
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    folder_.clear();
  }
}

}  // namespace testing_audio
