/*
 * Keeps each output line with its arrival time in an EventLog and answers bounded waits and
 * queries over them. Every wait hands EventLog a predicate over the whole vector of lines, which
 * it reruns until the predicate holds or timeoutMs runs out. Prefix and substring waits share
 * WaitForMatch and differ only in the match function. Callers pass a cursor so that successive
 * waits find successive lines rather than the same one again.
 */
#include "telemetry/tests/support/LineLog.h"

namespace telemetry_test {

void LineLog::Add(std::string text) {
  // Only one newline is dropped: "a\n\n" is kept as "a\n".
  if (!text.empty() && text.back() == '\n')
    text.pop_back();
  lines_.Add(Line{std::move(text), Clock::now()});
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
  return lines_.WaitFor(
      [&](const std::vector<Line>& lines) {
        // Each run of the predicate rescans from *cursor, and the cursor moves only on a match, so
        // a wait that times out leaves it where it was.
        for (size_t i = *cursor; i < lines.size(); ++i) {
          if (match(lines[i].text, wanted)) {
            *cursor = i + 1;
            if (found != nullptr)
              *found = lines[i];
            return true;
          }
        }
        return false;
      },
      timeoutMs);
}

bool LineLog::WaitFor(const std::string& prefix, int timeoutMs, size_t* cursor, Line* found) {
  return WaitForMatch(&StartsWith, prefix, timeoutMs, cursor, found);
}

bool LineLog::WaitForText(const std::string& text, int timeoutMs, size_t* cursor, Line* found) {
  return WaitForMatch(&HasText, text, timeoutMs, cursor, found);
}

bool LineLog::WaitFor(const std::string& prefix, int timeoutMs, Line* found) {
  // Starting at 0 means a matching line that arrived before the call ends the wait at once.
  size_t cursor = 0;
  return WaitFor(prefix, timeoutMs, &cursor, found);
}

bool LineLog::WaitForCount(const std::string& prefix, size_t count, int timeoutMs) {
  return lines_.WaitFor(
      [&](const std::vector<Line>& lines) {
        size_t seen = 0;
        // Counts over every line since the log began, not from a cursor, so lines seen before this
        // call count toward count.
        for (const Line& line : lines)
          seen += StartsWith(line.text, prefix) ? 1 : 0;
        return seen >= count;
      },
      timeoutMs);
}

std::vector<LineLog::Line> LineLog::Matching(const std::string& prefix) const {
  std::vector<Line> result;
  for (const Line& line : lines_.Events()) {
    if (StartsWith(line.text, prefix))
      result.push_back(line);
  }
  return result;
}

size_t LineLog::Count(const std::string& prefix) const {
  return lines_.CountIf([&prefix](const Line& line) { return StartsWith(line.text, prefix); });
}

size_t LineLog::size() const {
  return lines_.Count();
}

std::string LineLog::Dump() const {
  std::string text;
  for (const Line& line : lines_.Events())
    text += "  | " + line.text.substr(0, 300) + "\n";
  return text;
}

}  // namespace telemetry_test
