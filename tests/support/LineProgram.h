// A program a test runs in a process group of its own, with a pipe on its
// standard input for commands and its standard output (and error) read line by line: the test
// waits for lines (each wait bounded), writes commands, and ends the whole group. Output that
// ends without a line end counts as a last line.
#pragma once

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/LineReader.h"

namespace testing_support {

class LineProgram {
 public:
  // How the program starts besides its path and arguments.
  struct Launch {
    std::vector<std::string> environment;  // NAME=value, ahead of the test's own environment
    std::string folder;                    // its current folder; empty: the test's
    bool newSession = false;               // a session of its own (it leads its group either way)
    // Called with each line as it is read, on the reading thread, before the waits see it.
    std::function<void(const std::string&)> onLine;
  };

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
  bool Start(const std::string& path,
             const std::vector<std::string>& arguments,
             const Launch& launch);
  pid_t pid() const { return pid_; }

  // Waits for a line at index `from` or later that match accepts; its index, or -1 after
  // timeoutMs or when the output has ended first.
  int WaitForLine(const std::function<bool(const std::string&)>& match,
                  int timeoutMs,
                  size_t from = 0) {
    return output_.WaitForLine(match, timeoutMs, from);
  }
  // The same for a line that contains text.
  int WaitForText(const std::string& text, int timeoutMs, size_t from = 0);
  std::vector<std::string> Lines() const { return output_.Lines(); }
  size_t LineCount() const { return output_.LineCount(); }
  // The last line that contains text, or "".
  std::string LastWith(const std::string& text) const { return output_.LastWith(text); }

  // Writes one line to the program's input; false when it cannot. Any thread.
  bool Command(const std::string& line);
  // Closes the program's input (it reads its end). The test's thread, as the rest below.
  void CloseInput();

  // Waits for the program itself to end; its exit code (the low byte), 128 + signal, or -1000
  // after timeoutMs.
  int WaitExit(int timeoutMs);
  // Kills the whole group at once (SIGKILL); WaitExit reaps the program.
  void Kill();
  // Ends the whole group: SIGTERM, then SIGKILL after 3 s; reaps the program.
  void Stop();

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool reaped_ = false;
  int exitCode_ = -1000;
  std::mutex inputLock_;  // one command line at a time
  LineReader output_;
};

}  // namespace testing_support
