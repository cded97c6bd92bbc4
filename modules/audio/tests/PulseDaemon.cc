#include "modules/audio/tests/PulseDaemon.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/support/TempFolder.h"

extern char** environ;

namespace testing_audio {

bool PulseDaemon::Start(std::string* error) {
  // mkdtemp makes it 0700, as the daemon wants its runtime folder. In the test's temporary folder
  // (the run's), unless the socket's path there is longer than a socket address holds.
  folder_ = testing_support::TempFolder("tolvane-pulse-");
  if (folder_.ok() && Server().size() >= sizeof(sockaddr_un::sun_path))
    folder_ = testing_support::TempFolder("tolvane-pulse-", "/tmp");
  if (!folder_.ok()) {
    *error = "mkdtemp failed";
    return false;
  }
  const std::string& folder = folder_.path();
  std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + folder, "PULSE_RUNTIME_PATH=" + folder,
                                  "PULSE_STATE_PATH=" + folder, "HOME=" + folder,
                                  "PATH=/usr/bin:/bin"};
  std::vector<std::string> args = {
      "pulseaudio",
      "-n",
      "--daemonize=yes",
      "--exit-idle-time=-1",
      "--disable-shm=yes",
      "--log-target=file:" + folder + "/log.txt",
      "--load=module-null-sink sink_name=tolvane_test rate=48000 channels=2",
      "--load=module-native-protocol-unix auth-anonymous=1 socket=" + folder + "/native"};
  std::vector<char*> argv, envp;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t launcher = -1;
  if (posix_spawnp(&launcher, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()) != 0) {
    *error = "pulseaudio could not be started";
    return false;
  }
  // With --daemonize=yes the launcher exits once the daemon is ready, 0 on success.
  int status = 0;
  waitpid(launcher, &status, 0);
  std::ifstream pidFile(folder + "/pid");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !(pidFile >> pid_)) {
    std::ifstream log(folder + "/log.txt");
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
      if (poll(&p, 1, 5000) == 0)
        kill(pid_, SIGKILL);
      close(fd);
    }
    pid_ = -1;
  }
  folder_.Remove();
}

}  // namespace testing_audio
