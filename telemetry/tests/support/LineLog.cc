#include "telemetry/tests/support/LineLog.h"

namespace telemetry_test {

void LineLog::Add(std::string text) {
  if (!text.empty() && text.back() == '\n')
    text.pop_back();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(Line{std::move(text), Clock::now()});
  }
  added_.notify_all();
}

bool LineLog::WaitFor(const std::string& prefix, int timeoutMs, size_t* cursor, Line* found) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    for (size_t i = *cursor; i < lines_.size(); ++i) {
      if (lines_[i].text.compare(0, prefix.size(), prefix) == 0) {
        *cursor = i + 1;
        if (found != nullptr)
          *found = lines_[i];
        return true;
      }
    }
    if (added_.wait_until(lock, deadline) == std::cv_status::timeout && Clock::now() >= deadline) {
      // One last look: a line may have come with the time-out.
      for (size_t i = *cursor; i < lines_.size(); ++i) {
        if (lines_[i].text.compare(0, prefix.size(), prefix) == 0) {
          *cursor = i + 1;
          if (found != nullptr)
            *found = lines_[i];
          return true;
        }
      }
      return false;
    }
  }
}

bool LineLog::WaitFor(const std::string& prefix, int timeoutMs, Line* found) {
  size_t cursor = 0;
  return WaitFor(prefix, timeoutMs, &cursor, found);
}

bool LineLog::WaitForCount(const std::string& prefix, size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  auto enough = [&] {
    size_t seen = 0;
    for (const Line& line : lines_) {
      if (line.text.compare(0, prefix.size(), prefix) == 0)
        ++seen;
    }
    return seen >= count;
  };
  return added_.wait_until(lock, deadline, enough);
}

std::vector<LineLog::Line> LineLog::Matching(const std::string& prefix) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Line> result;
  for (const Line& line : lines_) {
    if (line.text.compare(0, prefix.size(), prefix) == 0)
      result.push_back(line);
  }
  return result;
}

size_t LineLog::Count(const std::string& prefix) const {
  return Matching(prefix).size();
}

size_t LineLog::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_.size();
}

std::string LineLog::Dump() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text;
  for (const Line& line : lines_)
    text += "  | " + line.text.substr(0, 300) + "\n";
  return text;
}

}  // namespace telemetry_test
