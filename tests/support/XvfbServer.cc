#include "tests/support/XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace testing_support {
namespace {

constexpr int kFirstNumber = 1000;
constexpr int kNumbers = 1000;
// Numbers held by X servers outside this scheme (a server a crashed test left behind) are passed
// over; a few failed starts in a row mean Xvfb itself cannot start.
constexpr int kFailedStarts = 8;

}  // namespace

XvfbServer::~XvfbServer() {
  Stop();
}

bool XvfbServer::Start(std::string* error) {
  if (number_.held())
    return Run(number_.number(), error);
  int from = kFirstNumber;
  for (int failed = 0; failed < kFailedStarts; ++failed) {
    if (!number_.Take(from, kFirstNumber + kNumbers)) {
      *error = "no display number is free";
      return false;
    }
    if (Run(number_.number(), error))
      return true;
    from = number_.number() + 1;
    number_.Release();
  }
  return false;
}

bool XvfbServer::Run(int display, std::string* error) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return false;
  }
  // The write end goes to the server as descriptor 3.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string screen = std::to_string(width_) + "x" + std::to_string(height_) + "x24";
  std::vector<std::string> args = {
      "Xvfb", ":" + std::to_string(display), "-displayfd", "3", "-screen", "0", screen, "-nolisten",
      "tcp"};
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    pid_ = -1;
    *error = "Xvfb could not be started";
    return false;
  }
  // Xvfb writes "<display>\n" once it accepts clients, and ends at once when the number is taken;
  // bounded wait for either.
  std::string number;
  char c;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 15000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
    number += c;
  close(fds[0]);
  if (number != std::to_string(display)) {
    *error = "Xvfb did not report display :" + std::to_string(display);
    Stop();
    return false;
  }
  return true;
}

void XvfbServer::Stop() {
  if (pid_ <= 0)
    return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace testing_support
