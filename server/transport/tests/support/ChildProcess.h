// A program run by a test with pipes on its standard input and output: the test waits for the
// lines it prints (each wait bounded), closes its input, kills it, and waits for its exit.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Sarvon {
namespace test {

class ChildProcess {
 public:
  ChildProcess(const std::string& path, const std::vector<std::string>& arguments);
  // Kills the program if it still runs, and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }

  // Waits until the program has printed a line that `match` accepts (earlier lines count too);
  // the line goes to *line. False after timeoutMs or when the output ends first.
  bool WaitForLine(const std::function<bool(const std::string&)>& match,
                   int timeoutMs,
                   std::string* line = nullptr);
  std::vector<std::string> Lines() const;

  void CloseInput();
  void Kill();
  // Waits for the program to end; its exit code, 128 + signal when a signal ended it, or -1 when
  // it still runs after timeoutMs.
  int WaitExit(int timeoutMs);

 private:
  void Read();

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::thread reader_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool ended_ = false;  // the output closed
  int exitCode_ = -1;
  bool reaped_ = false;
};

}  // namespace test
}  // namespace Sarvon
