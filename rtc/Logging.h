// The WebRTC layer's log, in libwebrtc's shape: RTC_LOG(LS_INFO) << "text". Lines go to the
// registered sinks; without a sink, warnings and errors go to stderr.
#pragma once

#include <sstream>
#include <string>

namespace rtc {

enum LoggingSeverity { LS_VERBOSE, LS_INFO, LS_WARNING, LS_ERROR, LS_NONE };

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void OnLogMessage(const std::string& message) = 0;
  virtual void OnLogMessage(const std::string& message, LoggingSeverity /*severity*/) {
    OnLogMessage(message);
  }
};

class LogMessage {
 public:
  LogMessage(const char* file, int line, LoggingSeverity severity);
  ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  std::ostream& stream() { return stream_; }

  // Sinks receive every line at or above their severity. The sink must outlive its registration.
  static void AddLogToStream(LogSink* sink, LoggingSeverity minSeverity);
  static void RemoveLogToStream(LogSink* sink);
  // Severity below which lines are dropped when no sink is registered (default LS_WARNING).
  static void LogToDebug(LoggingSeverity minSeverity);

 private:
  LoggingSeverity severity_;
  std::ostringstream stream_;
};

// Writes "Check failed: <condition>" and what is streamed after it to stderr, then aborts.
class FatalMessage {
 public:
  FatalMessage(const char* file, int line, const char* condition);
  [[noreturn]] ~FatalMessage();
  FatalMessage(const FatalMessage&) = delete;
  FatalMessage& operator=(const FatalMessage&) = delete;
  std::ostream& stream() { return stream_; }

 private:
  std::ostringstream stream_;
};

}  // namespace rtc

#define RTC_LOG(sev) ::rtc::LogMessage(__FILE__, __LINE__, ::rtc::sev).stream()
// Stops the process when the condition is false, as libwebrtc's check does.
#define RTC_CHECK(condition)         \
  (condition) ? static_cast<void>(0) \
              : ::rtc::LogVoidify() & ::rtc::FatalMessage(__FILE__, __LINE__, #condition).stream()

namespace rtc {
// Gives the streamed expression of RTC_CHECK the type void, to match the other branch.
struct LogVoidify {
  void operator&(std::ostream&) {}
};
}  // namespace rtc
