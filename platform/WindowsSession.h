// Windows sessions of processes: the active console session (WTSGetActiveConsoleSessionId) and
// the session a process runs in (ProcessIdToSessionId), recorded under the platform root. They
// are Windows' numbers, apart from the POSIX sessions that scope named objects.
//
// The console session is whatever was last recorded (the file "console-session"; tests and tools
// set it), 1 when nothing was recorded, and none (kNoConsoleSession) when "none" was recorded,
// as at a machine where no one is at the console. A process is in the session recorded for it
// when the service manager (session 0) or StartProcessAsUser started it, else in the console
// session.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace platform {

constexpr uint32_t kNoConsoleSession = 0xFFFFFFFF;

uint32_t ActiveConsoleSessionId();

// Records the console session (kNoConsoleSession: none). False with the last error on failure.
bool SetActiveConsoleSessionId(uint32_t session);

// The session of a running process; kNoConsoleSession when it is not running and none is
// recorded for it.
uint32_t ProcessSessionId(pid_t pid);

// Records the session of a process just started (kept with its start time, so a reused id does
// not inherit it).
bool RecordProcessSession(pid_t pid, uint32_t session);

}  // namespace platform
