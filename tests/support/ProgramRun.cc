/*
 * Spawns the program with its standard output and error on two pipes. It drains both with poll
 * until each pipe reports its end or the deadline passes, then reaps the program. exitCode is set
 * only when both pipes ended in time and the program exited normally; a spawn failure, a kill or a
 * signal leaves -1000.
 */
#include "tests/support/ProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

namespace testing_support {

ProgramResult RunProgram(const std::string& program,
                         const std::vector<std::string>& arguments,
                         uint32_t timeoutMs) {
  ProgramResult result;
  int out[2], err[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the program. dup2 onto 1 and 2 gives the program
  // copies without the flag.
  if (pipe2(out, O_CLOEXEC) != 0)
    return result;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> store = {program};
  store.insert(store.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : store)
    argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write ends must be closed here, or read would never return 0 after the program
  // closes its own.
  close(out[1]);
  close(err[1]);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&result.out, &result.err};
  int open = spawned == 0 ? 2 : 0;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0 || poll(fds, 2, static_cast<int>(left)) <= 0)
      break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof(buf));
      if (n > 0) {
        texts[i]->append(buf, static_cast<size_t>(n));
      } else {
        // poll skips a negative fd. Read returning 0 and read failing both count as the end of
        // that pipe.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  close(out[0]);
  close(err[0]);
  if (spawned != 0)
    return result;
  if (open > 0)
    kill(pid, SIGKILL);  // out of time: it still held its output open
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status) && open == 0)
    result.exitCode = static_cast<int>(static_cast<int8_t>(WEXITSTATUS(status)));
  return result;
}

}  // namespace testing_support
