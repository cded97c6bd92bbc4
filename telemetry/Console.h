// The telemetry library's diagnostics: printf-style lines on standard output (the library has
// no log file). Tests may route the lines to a sink of their own.
#pragma once

#include <functional>
#include <string>

#include "common/LimitedLogSite.h"

namespace Sarvon {

using ConsoleSink = std::function<void(const std::string& line)>;

// Formats one line and writes it to standard output (flushed at once), or to the sink.
void ConsolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ConsolePrint for a line a peer can cause at will (the server reports on every quality change a
// client asks for): each use is a site of its own that lets at most a burst of lines through in
// any 10 seconds (common/LimitedLogSite.h). The format has no line end; " \n" is added.
#define CONSOLE_PRINT_LIMITED(...)                                                 \
  do {                                                                             \
    static ::common::LimitedLogSite& consoleSite_ = *new ::common::LimitedLogSite( \
        [](const char* text) { ::Sarvon::ConsolePrint("%s \n", text); });          \
    consoleSite_.Write(__VA_ARGS__);                                               \
  } while (0)

// Replaces the sink (an empty function restores standard output); returns the previous one.
ConsoleSink SetConsoleSink(ConsoleSink sink);

}  // namespace Sarvon
