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

namespace {

bool StartsWith(const std::string& line, const std::string& prefix) {
  return line.compare(0, prefix.size(), prefix) == 0;
}

bool HasText(const std::string& line, const std::string& text) {
  return line.find(text) != std::string::npos;
}

}  // namespace

bool LineLog::WaitForMatch(bool (*match)(const std::string& line, const std::string& wanted),
                           const std::string& wanted,
                           int timeoutMs,
                           size_t* cursor,
                           Line* found) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  auto look = [&] {
    for (size_t i = *cursor; i < lines_.size(); ++i) {
      if (match(lines_[i].text, wanted)) {
        *cursor = i + 1;
        if (found != nullptr)
          *found = lines_[i];
        return true;
      }
    }
    return false;
  };
  for (;;) {
    if (look())
      return true;
    if (added_.wait_until(lock, deadline) == std::cv_status::timeout && Clock::now() >= deadline)
      return look();  // one last look: a line may have come with the time-out
  }
}

bool LineLog::WaitFor(const std::string& prefix, int timeoutMs, size_t* cursor, Line* found) {
  return WaitForMatch(&StartsWith, prefix, timeoutMs, cursor, found);
}

bool LineLog::WaitForText(const std::string& text, int timeoutMs, size_t* cursor, Line* found) {
  return WaitForMatch(&HasText, text, timeoutMs, cursor, found);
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
