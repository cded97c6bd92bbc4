/*
 * Runs a program whose standard input is a pipe the test writes lines into, and whose standard
 * output and error share one pipe whose read end goes to output_ together with the caller's line
 * callback. The program is spawned into a process group of its own, or a new session, so signals
 * sent to the negative pid reach it and the processes it starts. WaitExit reaps it once and keeps
 * the code; Stop goes from SIGTERM to SIGKILL, closes the input and joins the reader.
 */
#include "tests/support/LineProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace testing_support {

LineProgram::~LineProgram() {
  Stop();
}

bool LineProgram::Start(const std::string& path,
                        const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment,
                        const std::string& folder) {
  // The other Launch fields keep their defaults.
  Launch launch;
  launch.environment = environment;
  launch.folder = folder;
  return Start(path, arguments, launch);
}

bool LineProgram::Start(const std::string& path,
                        const std::vector<std::string>& arguments,
                        const Launch& launch) {
  signal(SIGPIPE, SIG_IGN);  // a program that ended must not end the test through its input
  int in[2];
  int out[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 actions give the child its
  // own copies without the flag.
  if (pipe2(in, O_CLOEXEC) != 0)
    return false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  if (!launch.folder.empty())
    posix_spawn_file_actions_addchdir_np(&actions, launch.folder.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (launch.newSession) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);  // also a group of its own
  } else {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group id 0 makes the child's pid its group id, so -pid_ names the whole group.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  // argv[0] is the path itself; the strings live in args until posix_spawnp returns.
  std::vector<std::string> args = {path};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env(launch.environment);
  for (char** e = environ; *e != nullptr; ++e)
    env.emplace_back(*e);  // the first of two equal names wins
  std::vector<char*> envp;
  for (std::string& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  const int rc = posix_spawnp(&pid_, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The child's ends are closed here so that the output pipe reaches end of file once every holder
  // of out[1] has ended.
  close(in[0]);
  close(out[1]);
  input_ = in[1];
  if (rc != 0) {
    pid_ = -1;
    close(input_);
    close(out[0]);
    input_ = -1;
    return false;
  }
  output_.Start(out[0], launch.onLine);
  return true;
}

int LineProgram::WaitForText(const std::string& text, int timeoutMs, size_t from) {
  return WaitForLine(
      [&text](const std::string& line) { return line.find(text) != std::string::npos; }, timeoutMs,
      from);
}

bool LineProgram::Command(const std::string& line) {
  std::lock_guard<std::mutex> hold(inputLock_);  // lines of several threads stay whole
  return WriteLine(input_, line);
}

void LineProgram::CloseInput() {
  std::lock_guard<std::mutex> hold(inputLock_);
  if (input_ >= 0)
    close(input_);
  input_ = -1;
}

int LineProgram::WaitExit(int timeoutMs) {
  // -1000 means no program, or not ended in time; it lies outside both exit codes (0 to 255) and
  // 128 plus a signal number.
  if (pid_ <= 0)
    return -1000;
  if (reaped_)
    return exitCode_;
  // The program's end, waited for on a descriptor of the process.
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, timeoutMs);
    close(fd);
    if (ready <= 0)
      return -1000;
  }
  int status = 0;
  // With a descriptor the process has ended, so this does not block; without one, WNOHANG makes it
  // a single check that fails while the program still runs, whatever timeoutMs is.
  if (waitpid(pid_, &status, fd >= 0 ? 0 : WNOHANG) != pid_)
    return -1000;
  reaped_ = true;
  // For example, a program ended by SIGKILL (9) gives 137.
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return exitCode_;
}

void LineProgram::Kill() {
  if (pid_ > 0 && !reaped_)
    kill(-pid_, SIGKILL);
}

void LineProgram::Stop() {
  if (pid_ > 0) {
    kill(-pid_, SIGTERM);
    if (WaitExit(3000) == -1000 && !reaped_) {
      kill(-pid_, SIGKILL);
      WaitExit(5000);
    }
    kill(-pid_, SIGKILL);  // whatever else of the group is left
  }
  CloseInput();
  output_.Join();  // members of the group may hold the output open a moment longer
  // With pid_ reset, a second Stop, as from the destructor, sends no signals and only closes the
  // input and joins again.
  pid_ = -1;
}

}  // namespace testing_support
