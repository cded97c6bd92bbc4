// The output of a program a test started, read line by line on a thread of its own: the test
// waits for lines (each wait bounded) and reads what came so far. Output that ends without a line
// end counts as a last line. LineProgram reads its program's output through it; a test that starts
// its program otherwise gives it the read end of the program's output pipe.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class LineReader {
 public:
  LineReader() = default;
  // Join.
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Takes fd and reads it until its end; onLine, when given, is called with each line on the
  // reading thread before the waits see it. Once.
  void Start(int fd, std::function<void(const std::string&)> onLine = nullptr);

  // Waits for a line at index `from` or later that match accepts; its index, or -1 after
  // timeoutMs or when the output has ended first. match runs under the reader's lock. Any thread.
  int WaitForLine(const std::function<bool(const std::string&)>& match,
                  int timeoutMs,
                  size_t from = 0) const;
  std::vector<std::string> Lines() const;
  size_t LineCount() const;
  // The last line that contains text, or "".
  std::string LastWith(const std::string& text) const;

  // Waits for the end of the output (every writer gone) and closes fd. The starting thread.
  void Join();

 private:
  void Read();
  void Keep(std::vector<std::string> lines);

  int fd_ = -1;
  std::function<void(const std::string&)> onLine_;  // set before the reading thread starts
  std::thread thread_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;  // guarded by lock_
  bool ended_ = false;              // guarded by lock_
};

// Writes text and a line end to fd whole (a program's input); false when it cannot.
bool WriteLine(int fd, const std::string& text);

}  // namespace testing_support
