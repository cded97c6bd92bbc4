// Lines seen by a test (a process's output, the library's console), with their arrival times,
// and bounded waits for them. Add: any thread; the rest: the test's.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/EventLog.h"

namespace telemetry_test {

class LineLog {
 public:
  using Clock = std::chrono::steady_clock;
  struct Line {
    std::string text;
    Clock::time_point when;
  };

  // Adds a line; a trailing newline is dropped.
  void Add(std::string text);

  // Waits until a line starting with prefix appears at or after *cursor; on success *cursor
  // moves past it and the line is returned through found.
  bool WaitFor(const std::string& prefix, int timeoutMs, size_t* cursor, Line* found = nullptr);
  bool WaitFor(const std::string& prefix, int timeoutMs, Line* found = nullptr);
  // Waits until at least count lines start with prefix.
  bool WaitForCount(const std::string& prefix, size_t count, int timeoutMs);

  // The same with text found anywhere in a line (the server's log lines start with their time).
  bool WaitForText(const std::string& text, int timeoutMs, size_t* cursor, Line* found = nullptr);

  std::vector<Line> Matching(const std::string& prefix) const;
  size_t Count(const std::string& prefix) const;
  size_t size() const;
  std::string Dump() const;

 private:
  bool WaitForMatch(bool (*match)(const std::string& line, const std::string& wanted),
                    const std::string& wanted,
                    int timeoutMs,
                    size_t* cursor,
                    Line* found);

  testing_support::EventLog<Line> lines_;
};

}  // namespace telemetry_test
