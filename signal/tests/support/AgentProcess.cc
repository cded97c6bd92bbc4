#include "signal/tests/support/AgentProcess.h"

#include "tests/support/IsolatedRun.h"

namespace signal_test {

AgentProcess::~AgentProcess() {
  Stop();
}

bool AgentProcess::Start(const std::vector<std::string>& args, long runAsUid, int timeoutMs) {
  const std::string program = testing_support::InstallFolder() + "/SignalAgent.exe";
  bool started = false;
  if (runAsUid >= 0) {
    // setpriv drops to the user, its group and no others, and then becomes the agent.
    const std::string id = std::to_string(runAsUid);
    std::vector<std::string> arguments = {"--reuid=" + id, "--regid=" + id, "--clear-groups", "--",
                                          program};
    arguments.insert(arguments.end(), args.begin(), args.end());
    started = program_.Start("setpriv", arguments);
  } else {
    started = program_.Start(program, args);
  }
  return started && !WaitForLine("listening", timeoutMs).empty();
}

std::string AgentProcess::WaitForLine(const std::string& prefix, int timeoutMs) {
  const int index = program_.WaitForLine(
      [&prefix](const std::string& line) { return line.rfind(prefix, 0) == 0; }, timeoutMs);
  return index < 0 ? std::string() : program_.Lines()[static_cast<size_t>(index)];
}

void AgentProcess::Command(const std::string& line) {
  program_.Command(line);  // a false: the agent has gone; the test sees it through its lines
}

void AgentProcess::Stop() {
  program_.Command("quit");
  program_.Stop();
}

}  // namespace signal_test
