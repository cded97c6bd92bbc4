// The telemetry library's diagnostics: printf-style lines on standard output (the library has
// no log file). Tests may route the lines to a sink of their own.
#pragma once

#include <functional>
#include <string>

namespace Sarvon {

using ConsoleSink = std::function<void(const std::string& line)>;

// Formats one line and writes it to standard output (flushed at once), or to the sink.
void ConsolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces the sink (an empty function restores standard output); returns the previous one.
ConsoleSink SetConsoleSink(ConsoleSink sink);

}  // namespace Sarvon
