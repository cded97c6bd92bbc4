/*
 * Formats console lines and hands them to the installed sink, or to stdout when none is set;
 * limited prints first ask their throttle and report how many lines it held back.
 */
#include "server/transport/TransportConsole.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

#include "platform/Clock.h"

namespace Sarvon {
namespace {

std::string Format(const char* format, va_list args) {
  char line[512];
  // Lines longer than 511 characters are cut; vsnprintf still terminates the buffer.
  std::vsnprintf(line, sizeof line, format, args);
  return line;
}

}  // namespace

void TransportConsole::SetSink(Sink sink) {
  platform::MutexLock hold(&lock_);
  sink_ = std::move(sink);
}

void TransportConsole::Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = Format(format, args);
  va_end(args);
  Emit(line);
}

void TransportConsole::PrintLimited(ConsoleThrottle& throttle, const char* format, ...) {
  int suppressed = 0;
  // Checked before formatting, so a suppressed line costs no formatting.
  if (!throttle.Allow(platform::TickCount64(), &suppressed))
    return;
  va_list args;
  va_start(args, format);
  std::string line = Format(format, args);
  va_end(args);
  Emit(ConsoleThrottle::WithSuppressedCount(line, suppressed));
}

void TransportConsole::Emit(const std::string& line) {
  // The sink is called with the lock held, so lines from different threads do not interleave.
  platform::MutexLock hold(&lock_);
  if (sink_) {
    sink_(line);
  } else {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  }
}

}  // namespace Sarvon
