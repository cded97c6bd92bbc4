#include "platform/tests/support/ToolProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "platform/tests/support/ScopedPlatformRoot.h"

namespace platform {
namespace test {

std::string TestToolPath() {
  return TestProgramFolder() + "PlatformTestTool.exe";
}

ToolProcess::ToolProcess(const std::vector<std::string>& arguments,
                         bool newSession,
                         const std::string& program) {
  signal(SIGPIPE, SIG_IGN);  // a tool that ended must not end the test through its input pipe
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0)
    return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  ProcessStartInfo info;
  info.program = program.empty() ? TestToolPath() : program;
  info.arguments = arguments;
  info.newSession = newSession;
  info.stdinFd = in[0];
  info.stdoutFd = out[1];
  process_ = Process::Start(info);
  close(in[0]);
  close(out[1]);
  toChild_ = in[1];
  fromChild_ = out[0];
}

ToolProcess::~ToolProcess() {
  CloseInput();
  if (process_) {
    process_->Terminate(1);
    process_->Wait(10000);
  }
  if (fromChild_ >= 0)
    close(fromChild_);
}

std::string ToolProcess::ReadLine(uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0 || fromChild_ < 0)
      return std::string();
    struct pollfd fd {
      fromChild_, POLLIN, 0
    };
    if (poll(&fd, 1, static_cast<int>(left)) <= 0)
      continue;
    char buf[256];
    const ssize_t n = read(fromChild_, buf, sizeof(buf));
    if (n <= 0)
      return std::string();
    pending_.append(buf, static_cast<size_t>(n));
  }
}

bool ToolProcess::WriteLine(const std::string& line) {
  const std::string text = line + "\n";
  return toChild_ >= 0 &&
         write(toChild_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void ToolProcess::CloseInput() {
  if (toChild_ >= 0)
    close(toChild_);
  toChild_ = -1;
}

int ToolProcess::Finish(uint32_t timeoutMs) {
  if (!process_ || process_->Wait(timeoutMs) != kWaitObject0)
    return -1;
  uint32_t code = 0;
  process_->GetExitCode(&code);
  return static_cast<int>(code);
}

}  // namespace test
}  // namespace platform
