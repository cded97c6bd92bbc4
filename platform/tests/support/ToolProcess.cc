/*
 * Wires the tool to two close-on-exec pipes: the child gets one read end as stdin and the other
 * write end as stdout, and the parent keeps the opposite ends. A LineReader gathers output on its
 * own thread, ReadLine walks those lines in order through next_, and the destructor closes input,
 * ends the process and joins the reader.
 */
#include "platform/tests/support/ToolProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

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
  // The parent must close its copies of the child's ends, or the output pipe never reaches end of
  // file after the tool exits and the tool's stdin never closes.
  close(in[0]);
  close(out[1]);
  toChild_ = in[1];
  output_.Start(out[0]);
}

ToolProcess::~ToolProcess() {
  CloseInput();
  if (process_) {
    process_->Terminate(1);
    process_->Wait(10000);
  }
  output_.Join();
}

std::string ToolProcess::ReadLine(uint32_t timeoutMs) {
  const int index = output_.WaitForLine([](const std::string&) { return true; },
                                        static_cast<int>(timeoutMs), next_);
  // A negative index means no line came within the timeout; next_ stays put, so the next call
  // waits for the same line.
  if (index < 0)
    return std::string();
  next_ = static_cast<size_t>(index) + 1;
  return output_.Lines()[static_cast<size_t>(index)];
}

bool ToolProcess::WriteLine(const std::string& line) {
  return testing_support::WriteLine(toChild_, line);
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
