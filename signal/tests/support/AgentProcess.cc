#include "signal/tests/support/AgentProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/IsolatedRun.h"

namespace signal_test {

AgentProcess::~AgentProcess() {
  Stop();
}

bool AgentProcess::Start(const std::vector<std::string>& args, long runAsUid, int timeoutMs) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
    return false;
  std::string program = testing_support::InstallFolder() + "/SignalAgent.exe";
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    if (runAsUid >= 0) {
      if (setgroups(0, nullptr) != 0 || setresgid(runAsUid, runAsUid, runAsUid) != 0 ||
          setresuid(runAsUid, runAsUid, runAsUid) != 0) {
        _exit(125);
      }
    }
    std::vector<char*> raw;
    for (auto& arg : argv)
      raw.push_back(const_cast<char*>(arg.c_str()));
    raw.push_back(nullptr);
    execv(program.c_str(), raw.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  in_ = in[1];
  out_ = out[0];
  if (pid_ < 0)
    return false;
  return !WaitForLine("listening", timeoutMs).empty();
}

bool AgentProcess::ReadLine(std::string* line, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      *line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      lines_.push_back(*line);
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0 || out_ < 0)
      return false;
    pollfd wait{out_, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left)) <= 0)
      return false;
    char chunk[4096];
    ssize_t n = read(out_, chunk, sizeof(chunk));
    if (n <= 0)
      return false;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

std::string AgentProcess::WaitForLine(const std::string& prefix, int timeoutMs) {
  for (const std::string& seen : lines_) {
    if (seen.rfind(prefix, 0) == 0)
      return seen;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string line;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0 || !ReadLine(&line, static_cast<int>(left)))
      return "";
    if (line.rfind(prefix, 0) == 0)
      return line;
  }
}

void AgentProcess::Command(const std::string& line) {
  std::string text = line + "\n";
  if (in_ >= 0 && write(in_, text.data(), text.size()) < 0) {
    // the agent has gone; the test sees it through its lines
  }
}

void AgentProcess::Stop() {
  if (pid_ > 0) {
    Command("quit");
    close(in_);
    in_ = -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (out_ >= 0)
    close(out_);
  out_ = -1;
}

}  // namespace signal_test
