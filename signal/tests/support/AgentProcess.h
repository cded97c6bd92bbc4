// The stand-in agent program run as a child process: its event lines are read with a timeout and
// commands are written to its standard input.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace signal_test {

class AgentProcess {
 public:
  AgentProcess() = default;
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  // Starts SignalAgent.exe with the arguments; as another user when runAsUid is not -1 (needs
  // root). Waits for its "listening" line.
  bool Start(const std::vector<std::string>& args, long runAsUid = -1, int timeoutMs = 5000);
  // Reads lines until one starts with prefix; returns it, or "" on timeout or end.
  std::string WaitForLine(const std::string& prefix, int timeoutMs);
  void Command(const std::string& line);
  // Every line read so far.
  const std::vector<std::string>& Lines() const { return lines_; }
  void Stop();

 private:
  bool ReadLine(std::string* line, int timeoutMs);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::vector<std::string> lines_;
};

}  // namespace signal_test
