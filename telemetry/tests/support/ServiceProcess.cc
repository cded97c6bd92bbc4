#include "telemetry/tests/support/ServiceProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace telemetry_test {

std::string InstallFolder() {
  return TOLVANE_INSTALL_DIR;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments) {
  int input[2];
  int output[2];
  if (::pipe2(input, O_CLOEXEC) != 0)
    return;
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0)
    pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  input_ = input[1];
  output_ = output[0];
  reader_ = std::thread([this] {
    std::string pending;
    char buffer[65536];
    for (;;) {
      ssize_t length = ::read(output_, buffer, sizeof(buffer));
      if (length < 0 && errno == EINTR)
        continue;
      if (length <= 0)
        break;
      pending.append(buffer, static_cast<size_t>(length));
      size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        lines_.Add(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
    }
    if (!pending.empty())
      lines_.Add(pending);
  });
}

ChildProcess::~ChildProcess() {
  Finish();
}

void ChildProcess::Write(const std::string& line) {
  if (input_ < 0)
    return;
  std::string text = line + "\n";
  size_t written = 0;
  while (written < text.size()) {
    ssize_t result = ::write(input_, text.data() + written, text.size() - written);
    if (result < 0 && errno == EINTR)
      continue;
    if (result <= 0)
      return;
    written += static_cast<size_t>(result);
  }
}

int ChildProcess::Finish(int timeoutMs) {
  if (input_ >= 0) {
    ::close(input_);
    input_ = -1;
  }
  int status = -1;
  if (pid_ > 0) {
    // Waits on the child's exit through a process descriptor, bounded by the time-out.
    int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (exited >= 0) {
      pollfd entry{exited, POLLIN, 0};
      ::poll(&entry, 1, timeoutMs);
      ::close(exited);
    }
    if (::waitpid(pid_, &status, WNOHANG) != pid_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  if (reader_.joinable())
    reader_.join();
  if (output_ >= 0) {
    ::close(output_);
    output_ = -1;
  }
  return status;
}

ServiceProcess::ServiceProcess(const std::string& address,
                               uint16_t port,
                               const std::vector<std::string>& extra)
    : ChildProcess(InstallFolder() + "/TelemetryService.exe", [&] {
        // Whole keys: the tests follow a report's key from the library to the service.
        std::vector<std::string> arguments = {"--address", address, "--port", std::to_string(port),
                                              "--full-keys"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        if (std::find(extra.begin(), extra.end(), "--secret") == extra.end()) {
          arguments.insert(arguments.end(), {"--secret", kTestSecret});
        }
        return arguments;
      }()) {
  LineLog::Line line;
  if (lines().WaitFor("listening ", 5000, &line)) {
    port_ = static_cast<uint16_t>(std::atoi(line.text.substr(line.text.rfind(' ') + 1).c_str()));
  }
}

bool ServiceProcess::Script(const std::string& line) {
  size_t before = lines().size();
  Write(line);
  size_t cursor = before;
  return lines().WaitFor("ok " + line, 5000, &cursor);
}

}  // namespace telemetry_test
