// The server's log: each line goes, under one lock, to the console in the caller's colour, to the
// debugger output and to the file log/Tolvane.<year>.<month>.<day>.<hour>.log next to the program
// (named once, at InitLog). The log folder is never created: without it the file copy is skipped.
#pragma once

#include <cstdint>
#include <string>

#include "common/LimitedLogSite.h"

namespace Sarvon {

// Console colours the server's lines use.
enum : uint16_t {
  kLogGreen = 0x0A,
  kLogRed = 0x0C,
  kLogYellow = 0x0E,
  kLogWhite = 0x0F,
};

// Fixes the log file's name from the local time; called once before the first WriteLog.
void InitLog();

// Writes "[<time>][<level>]<message> \r\n" with the message formatted printf-style (cut to
// 32,767 characters). Never fails towards the caller.
void WriteLog(uint16_t colour, const char* level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// WriteLog for a line a peer can cause at will: each use is a site of its own that lets at most
// a burst of lines through in any 10 seconds (common/LimitedLogSite.h). The colour and the level
// are constants.
#define WRITE_LOG_LIMITED(colour, level, ...)                                      \
  do {                                                                             \
    static ::common::LimitedLogSite& limitedSite_ = *new ::common::LimitedLogSite( \
        [](const char* text) { ::Sarvon::WriteLog(colour, level, "%s", text); });  \
    limitedSite_.Write(__VA_ARGS__);                                               \
  } while (0)

// The file that InitLog named (empty before InitLog).
std::string LogFilePath();

// For the end of the process: flushes the console and keeps the log's lock for good, so that no
// line is half written when the process ends; later WriteLog calls of other threads wait until
// then. Must not be followed by WriteLog on the calling thread.
void FlushLog();

}  // namespace Sarvon
