#include "signal/SignalLog.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace Sarvon {

SignalLog& SignalLog::Instance() {
  static SignalLog* log = new SignalLog();
  return *log;
}

void SignalLog::Write(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteV(format, args);
  va_end(args);
}

void SignalLog::WriteV(const char* format, va_list args) {
  char text[kMaxText + 1];
  int n = std::vsnprintf(text, sizeof(text), format ? format : "", args);
  if (n < 0)
    text[0] = '\0';

  // The time is taken before the lock, as the text is formatted before it: the lock covers
  // only the file's open, write and close.
  Clock clock;
  {
    platform::MutexLock hold(&lock_);
    clock = clock_;
  }
  std::chrono::system_clock::time_point now = clock ? clock() : std::chrono::system_clock::now();

  platform::MutexLock hold(&lock_);
  std::FILE* file = std::fopen(path_.c_str(), "a");
  if (!file) {
    std::fputs("write file error!\n", stdout);
    std::fflush(stdout);
    return;
  }
  std::fprintf(file, "[%s] %s\n", TimeStamp(now).c_str(), text);
  std::fclose(file);
}

std::string SignalLog::TimeStamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // The log keeps China Standard Time whatever the machine's own zone is.
  auto shifted = when + hours(8);
  auto ms = duration_cast<milliseconds>(shifted.time_since_epoch()).count();
  long long secs = ms / 1000;
  int millis = static_cast<int>(ms % 1000);
  if (millis < 0) {
    millis += 1000;
    --secs;
  }
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm parts{};
  gmtime_r(&t, &parts);
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d %02d:%02d:%02d %3d", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, millis);
  return buffer;
}

void SignalLog::SetClock(Clock clock) {
  platform::MutexLock hold(&lock_);
  clock_ = std::move(clock);
}

void SignalLog::SetPath(std::string path) {
  platform::MutexLock hold(&lock_);
  path_ = std::move(path);
}

}  // namespace Sarvon
