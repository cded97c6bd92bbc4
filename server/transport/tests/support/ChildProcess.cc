#include "server/transport/tests/support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

namespace Sarvon {
namespace test {

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& arguments) {
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0)
    return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0)
    pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  input_ = in[1];
  output_ = out[0];
  if (pid_ <= 0) {
    ::close(input_);
    ::close(output_);
    input_ = output_ = -1;
    return;
  }
  reader_ = std::thread(&ChildProcess::Read, this);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    Kill();
    WaitExit(10000);
  }
  CloseInput();
  if (reader_.joinable())
    reader_.join();
  if (output_ >= 0)
    ::close(output_);
}

void ChildProcess::Read() {
  std::string pending;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(output_, buffer, sizeof buffer);
    if (got <= 0)
      break;
    pending.append(buffer, static_cast<size_t>(got));
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        lines_.push_back(pending.substr(0, end));
      }
      pending.erase(0, end + 1);
      changed_.notify_all();
    }
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    ended_ = true;
  }
  changed_.notify_all();
}

bool ChildProcess::WaitForLine(const std::function<bool(const std::string&)>& match,
                               int timeoutMs,
                               std::string* line) {
  std::unique_lock<std::mutex> hold(lock_);
  size_t checked = 0;
  bool found = changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
    for (; checked < lines_.size(); ++checked) {
      if (match(lines_[checked]))
        return true;
    }
    return ended_;
  });
  if (!found || checked >= lines_.size())
    return false;
  if (line)
    *line = lines_[checked];
  return true;
}

std::vector<std::string> ChildProcess::Lines() const {
  std::lock_guard<std::mutex> hold(lock_);
  return lines_;
}

void ChildProcess::CloseInput() {
  if (input_ >= 0)
    ::close(input_);
  input_ = -1;
}

void ChildProcess::Kill() {
  if (pid_ > 0 && !reaped_)
    ::kill(pid_, SIGKILL);
}

int ChildProcess::WaitExit(int timeoutMs) {
  if (reaped_)
    return exitCode_;
  {
    // The output closes when the program ends (it hands its output to no one else).
    std::unique_lock<std::mutex> hold(lock_);
    if (!changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return ended_; })) {
      return -1;
    }
  }
  int status = 0;
  if (::waitpid(pid_, &status, 0) != pid_)
    return -1;
  reaped_ = true;
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return exitCode_;
}

}  // namespace test
}  // namespace Sarvon
