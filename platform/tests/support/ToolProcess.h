// Runs PlatformTestTool.exe (or a copy of it) as a second process, started through the platform's
// own Process, with a pipe to its standard input and one from its standard output, read line by
// line (tests/support/LineReader). The test's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "tests/support/LineReader.h"

namespace platform {
namespace test {

class ToolProcess {
 public:
  // Starts the tool (program empty: PlatformTestTool.exe next to the test program).
  explicit ToolProcess(const std::vector<std::string>& arguments,
                       bool newSession = false,
                       const std::string& program = std::string());
  ~ToolProcess();

  bool started() const { return process_ != nullptr; }
  Process& process() { return *process_; }

  // The next line of its output without the line end; empty after timeoutMs or at its end.
  std::string ReadLine(uint32_t timeoutMs);

  // Writes one line to its standard input.
  bool WriteLine(const std::string& line);

  // Closes its standard input (the tool's "until standard input closes" ends).
  void CloseInput();

  // Waits for its end up to timeoutMs; its exit code, or -1 when it has not ended.
  int Finish(uint32_t timeoutMs);

 private:
  std::unique_ptr<Process> process_;
  int toChild_ = -1;
  testing_support::LineReader output_;
  size_t next_ = 0;  // the line ReadLine gives next
};

// The path of the test tool program.
std::string TestToolPath();

}  // namespace test
}  // namespace platform
