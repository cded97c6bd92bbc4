// A program run by a test with pipes on its standard input and output (tests/support/LineProgram):
// the test waits for the lines it prints (each wait bounded), closes its input, kills it, and
// waits for its exit. The test's thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/support/LineProgram.h"

namespace Sarvon {
namespace test {

class ChildProcess {
 public:
  ChildProcess(const std::string& path, const std::vector<std::string>& arguments);
  // Kills the program if it still runs, and reaps it.
  ~ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return started_; }

  // Waits until the program has printed a line that `match` accepts (earlier lines count too);
  // the line goes to *line. False after timeoutMs or when the output ends first.
  bool WaitForLine(const std::function<bool(const std::string&)>& match,
                   int timeoutMs,
                   std::string* line = nullptr);
  std::vector<std::string> Lines() const { return program_.Lines(); }

  void CloseInput() { program_.CloseInput(); }
  void Kill() { program_.Kill(); }
  // Waits for the program to end and for the rest of its output, so that every line it printed
  // counts for a WaitForLine after this; its exit code, 128 + signal when a signal ended it, or -1
  // when it still runs after timeoutMs.
  int WaitExit(int timeoutMs);

 private:
  testing_support::LineProgram program_;
  bool started_ = false;
};

}  // namespace test
}  // namespace Sarvon
