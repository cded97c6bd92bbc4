/*
 * Keeps one process-wide list of log sinks, each with its own minimum severity, behind a single
 * mutex. A LogMessage gathers its line in a stream and, when destroyed, hands the text to every
 * sink whose minimum it reaches, or writes it to stderr when no sink is registered. A FatalMessage
 * writes its text to stderr and aborts the process.
 */
#include "rtc/Logging.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/Mutex.h"

namespace rtc {
namespace {

struct Registry {
  platform::Mutex lock;
  std::vector<std::pair<LogSink*, LoggingSeverity>> sinks GUARDED_BY(lock);
  LoggingSeverity debugMin GUARDED_BY(lock) = LS_WARNING;
};

Registry& Sinks() {
  static Registry* registry = new Registry;  // never destroyed: detached threads may still log
  return *registry;
}

const char* Name(LoggingSeverity severity) {
  switch (severity) {
    case LS_VERBOSE:
      return "VERBOSE";
    case LS_INFO:
      return "INFO";
    case LS_WARNING:
      return "WARNING";
    case LS_ERROR:
      return "ERROR";
    default:
      return "NONE";
  }
}

}  // namespace

LogMessage::LogMessage(const char* file, int line, LoggingSeverity severity) : severity_(severity) {
  const char* base = file;
  for (const char* p = file; *p; ++p) {
    if (*p == '/')
      base = p + 1;
  }
  stream_ << "(" << base << ":" << line << "): ";
}

LogMessage::~LogMessage() {
  const std::string text = stream_.str();
  Registry& registry = Sinks();
  // The lock is held across the sink calls, so once RemoveLogToStream has returned, no call to
  // that sink is still running.
  platform::MutexLock hold(&registry.lock);
  if (registry.sinks.empty()) {
    // Since LS_NONE lines are never printed, LogToDebug(LS_NONE) silences stderr completely.
    if (severity_ >= registry.debugMin && severity_ < LS_NONE) {
      std::fprintf(stderr, "[rtc %s] %s\n", Name(severity_), text.c_str());
    }
    return;
  }
  for (auto& entry : registry.sinks) {
    if (severity_ >= entry.second)
      entry.first->OnLogMessage(text, severity_);
  }
}

void LogMessage::AddLogToStream(LogSink* sink, LoggingSeverity minSeverity) {
  Registry& registry = Sinks();
  platform::MutexLock hold(&registry.lock);
  // Nothing stops the same sink from being registered twice, and it then gets each line twice;
  // RemoveLogToStream drops every entry of that sink.
  registry.sinks.emplace_back(sink, minSeverity);
}

void LogMessage::RemoveLogToStream(LogSink* sink) {
  Registry& registry = Sinks();
  platform::MutexLock hold(&registry.lock);
  auto& v = registry.sinks;
  v.erase(std::remove_if(v.begin(), v.end(), [sink](auto& e) { return e.first == sink; }), v.end());
}

void LogMessage::LogToDebug(LoggingSeverity minSeverity) {
  Registry& registry = Sinks();
  platform::MutexLock hold(&registry.lock);
  registry.debugMin = minSeverity;
}

FatalMessage::FatalMessage(const char* file, int line, const char* condition) {
  stream_ << file << ":" << line << ": Check failed: " << condition << " ";
}

FatalMessage::~FatalMessage() {
  std::fprintf(stderr, "%s\n", stream_.str().c_str());
  // Flushing first ensures the message is out before abort ends the process.
  std::fflush(stderr);
  std::abort();
}

}  // namespace rtc
