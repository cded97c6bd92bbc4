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
  int in[2];
  int out[2];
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
  if (!folder.empty())
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<std::string> args = {path};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env(environment);
  for (char** e = environ; *e != nullptr; ++e)
    env.emplace_back(*e);  // the first of two equal names wins
  std::vector<char*> envp;
  for (std::string& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  const int rc = posix_spawnp(&pid_, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(in[0]);
  close(out[1]);
  input_ = in[1];
  output_ = out[0];
  if (rc != 0) {
    pid_ = -1;
    close(input_);
    close(output_);
    input_ = output_ = -1;
    return false;
  }
  reader_ = std::thread(&LineProgram::Read, this);
  return true;
}

void LineProgram::Read() {
  std::string pending;
  char buffer[16384];
  for (;;) {
    const ssize_t got = read(output_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    pending.append(buffer, static_cast<size_t>(got));
    size_t end;
    bool added = false;
    std::lock_guard<std::mutex> hold(lock_);
    while ((end = pending.find('\n')) != std::string::npos) {
      lines_.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
      added = true;
    }
    if (added)
      changed_.notify_all();
  }
  std::lock_guard<std::mutex> hold(lock_);
  ended_ = true;
  changed_.notify_all();
}

int LineProgram::WaitForLine(const std::function<bool(const std::string&)>& match,
                             int timeoutMs,
                             size_t from) {
  std::unique_lock<std::mutex> hold(lock_);
  size_t checked = from;
  int found = -1;
  changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
    for (; checked < lines_.size(); ++checked) {
      if (match(lines_[checked])) {
        found = static_cast<int>(checked);
        return true;
      }
    }
    return ended_;
  });
  return found;
}

int LineProgram::WaitForText(const std::string& text, int timeoutMs, size_t from) {
  return WaitForLine(
      [&text](const std::string& line) { return line.find(text) != std::string::npos; }, timeoutMs,
      from);
}

std::vector<std::string> LineProgram::Lines() const {
  std::lock_guard<std::mutex> hold(lock_);
  return lines_;
}

size_t LineProgram::LineCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return lines_.size();
}

std::string LineProgram::LastWith(const std::string& text) const {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
    if (it->find(text) != std::string::npos)
      return *it;
  }
  return "";
}

bool LineProgram::Command(const std::string& line) {
  std::lock_guard<std::mutex> hold(inputLock_);  // lines of several threads stay whole
  if (input_ < 0)
    return false;
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(input_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

int LineProgram::WaitExit(int timeoutMs) {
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
  if (waitpid(pid_, &status, fd >= 0 ? 0 : WNOHANG) != pid_)
    return -1000;
  reaped_ = true;
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return exitCode_;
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
  if (input_ >= 0)
    close(input_);
  input_ = -1;
  if (reader_.joinable()) {
    // Members of the group may hold the output open a moment longer.
    reader_.join();
  }
  if (output_ >= 0)
    close(output_);
  output_ = -1;
  pid_ = -1;
}

}  // namespace testing_support
