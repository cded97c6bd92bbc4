/*
 * Reads one descriptor on its own thread, splits the bytes into lines, appends them under lock_
 * and wakes waiters through changed_. Waiters scan the lines from an index they choose. Join,
 * which the destructor also runs, blocks until every writer has closed and then closes fd.
 * WriteLine is the separate helper for the input side.
 */
#include "tests/support/LineReader.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace testing_support {

LineReader::~LineReader() {
  Join();
}

void LineReader::Start(int fd, std::function<void(const std::string&)> onLine) {
  fd_ = fd;
  onLine_ = std::move(onLine);
  thread_ = std::thread(&LineReader::Read, this);
}

// A line may span several reads: pending keeps the unended tail. Reading "ab\ncd" gives the line
// "ab" and keeps "cd" until its line end or the end of the output. A read error other than EINTR
// ends the output the same way as EOF.
void LineReader::Read() {
  std::string pending;
  char buffer[16384];
  for (;;) {
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    pending.append(buffer, static_cast<size_t>(got));
    std::vector<std::string> lines;
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      lines.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
    Keep(std::move(lines));
  }
  if (!pending.empty())
    Keep({pending});
  std::lock_guard<std::mutex> hold(lock_);
  ended_ = true;
  changed_.notify_all();
}

// onLine_ runs before the lock is taken and before the lines are appended, so a wait never returns
// a line whose callback has not run yet.
void LineReader::Keep(std::vector<std::string> lines) {
  if (lines.empty())
    return;
  if (onLine_) {
    for (const std::string& line : lines)
      onLine_(line);
  }
  std::lock_guard<std::mutex> hold(lock_);
  for (std::string& line : lines)
    lines_.push_back(std::move(line));
  changed_.notify_all();
}

int LineReader::WaitForLine(const std::function<bool(const std::string&)>& match,
                            int timeoutMs,
                            size_t from) const {
  std::unique_lock<std::mutex> hold(lock_);
  // checked keeps its place across wakeups, so match tests each line only once. ended_ stops the
  // wait only after every line has been tested.
  size_t checked = from;
  int found = -1;
  changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
    for (; checked < lines_.size(); ++checked) {
      if (match(lines_[checked])) {
        found = static_cast<int>(checked);
        return true;
      }
    }
    return ended_;
  });
  return found;
}

std::vector<std::string> LineReader::Lines() const {
  std::lock_guard<std::mutex> hold(lock_);
  return lines_;
}

size_t LineReader::LineCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return lines_.size();
}

std::string LineReader::LastWith(const std::string& text) const {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
    if (it->find(text) != std::string::npos)
      return *it;
  }
  return "";
}

void LineReader::Join() {
  if (thread_.joinable())
    thread_.join();
  if (fd_ >= 0)
    close(fd_);
  fd_ = -1;
}

bool WriteLine(int fd, const std::string& text) {
  if (fd < 0)
    return false;
  const std::string line = text + "\n";
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace testing_support
