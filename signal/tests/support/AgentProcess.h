// The stand-in agent program run as a child process (tests/support/LineProgram): its event lines
// are waited for with a timeout and commands are written to its standard input. The test's
// thread.
#pragma once

#include <string>
#include <vector>

#include "tests/support/LineProgram.h"

namespace signal_test {

class AgentProcess {
 public:
  AgentProcess() = default;
  // Stop.
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  // Starts SignalAgent.exe with the arguments; as another user when runAsUid is not -1 (needs
  // root). Waits for its "listening" line.
  bool Start(const std::vector<std::string>& args, long runAsUid = -1, int timeoutMs = 5000);
  // The first line that starts with prefix, waited for; "" on timeout or end.
  std::string WaitForLine(const std::string& prefix, int timeoutMs);
  void Command(const std::string& line);
  // Every line so far.
  std::vector<std::string> Lines() const { return program_.Lines(); }
  // Asks the agent to quit, then ends it.
  void Stop();

 private:
  testing_support::LineProgram program_;
};

}  // namespace signal_test
