// "Signal.log": the signalling library's printf-style line log in the current directory. Each line
// is "[time] text\n", the time being UTC moved forward by 8 hours, with milliseconds.
#pragma once

#include <chrono>
#include <cstdarg>
#include <functional>
#include <string>

#include "common/LimitedLogSite.h"
#include "platform/Mutex.h"

namespace Sarvon {

class SignalLog {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Longest text written; longer texts are cut.
  static constexpr size_t kMaxText = 1023;

  // The library's one log (never destroyed: detached threads may log while the process ends).
  static SignalLog& Instance();

  // Formats by printf rules, cuts the text to kMaxText characters and appends one line.
  void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void WriteV(const char* format, va_list args);

  // Formats the time stamp of a line: "%04d-%02d-%02d %02d:%02d:%02d %3d" at UTC+8.
  static std::string TimeStamp(std::chrono::system_clock::time_point when);

  // Replaces the clock (an empty function restores the system clock); for tests.
  void SetClock(Clock clock);

  // Replaces the file written (default "Signal.log" in the current directory); for tests.
  void SetPath(std::string path);

 private:
  SignalLog() = default;

  platform::Mutex lock_;
  Clock clock_ GUARDED_BY(lock_);
  std::string path_ GUARDED_BY(lock_) = "Signal.log";
};

}  // namespace Sarvon

// Shorthand used throughout the library. Every line of the library can be caused by the agent (or a
// client through it) at will, so each use is a site of its own that lets at most a burst of lines
// through in any 10 seconds (common/LimitedLogSite.h); normal sessions stay far below it.
#define SIGNAL_LOG(...)                                                               \
  do {                                                                                \
    static ::common::LimitedLogSite& signalSite_ = *new ::common::LimitedLogSite(     \
        [](const char* text) { ::Sarvon::SignalLog::Instance().Write("%s", text); }); \
    signalSite_.Write(__VA_ARGS__);                                                   \
  } while (0)
