// A program a test runs in a process group of its own, with a pipe on its
// standard input for commands and its standard output (and error) read line by line: the test
// waits for lines (each wait bounded), writes commands, and ends the whole group.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class LineProgram {
 public:
  LineProgram() = default;
  // Stop.
  ~LineProgram();
  LineProgram(const LineProgram&) = delete;
  LineProgram& operator=(const LineProgram&) = delete;

  // Starts path with the arguments and the test's environment plus `environment` (NAME=value),
  // in `folder` when it is given (else the test's current folder).
  bool Start(const std::string& path,
             const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment = {},
             const std::string& folder = std::string());
  pid_t pid() const { return pid_; }

  // Waits for a line at index `from` or later that match accepts; its index, or -1 after
  // timeoutMs or when the output has ended first.
  int WaitForLine(const std::function<bool(const std::string&)>& match,
                  int timeoutMs,
                  size_t from = 0);
  // The same for a line that contains text.
  int WaitForText(const std::string& text, int timeoutMs, size_t from = 0);
  std::vector<std::string> Lines() const;
  size_t LineCount() const;
  // The last line that contains text, or "".
  std::string LastWith(const std::string& text) const;

  // Writes one line to the program's input; false when it cannot. Any thread.
  bool Command(const std::string& line);

  // Waits for the program itself to end; its exit code (the low byte), 128 + signal, or -1000
  // after timeoutMs.
  int WaitExit(int timeoutMs);
  // Ends the whole group: SIGTERM, then SIGKILL after 3 s; reaps the program.
  void Stop();

 private:
  void Read();

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool reaped_ = false;
  int exitCode_ = -1000;
  std::thread reader_;
  std::mutex inputLock_;  // one command line at a time
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;  // guarded by lock_
  bool ended_ = false;              // guarded by lock_
};

}  // namespace testing_support
