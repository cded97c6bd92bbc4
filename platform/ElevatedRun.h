// Starting a program with administrator rights (ShellExecuteExW with the verb "runas" on Windows,
// which shows the elevation prompt), kept as a stand-in under the platform root:
//   elevation/decline   when present, the user declines the prompt: nothing runs, 1223
//                       (ERROR_CANCELLED);
//   elevation/runs.log  one line per program run: "<pid>\t<file>\t<parameters>\t<folder>\t<show>";
//   elevation/exit-<pid>-<start>  the exit code of a program run so, written when it ends, so a
//                       process that did not start it (an updater resumed after a sign-in) can
//                       learn how it ended, as a Windows process handle would tell.
// The program runs under a small /bin/sh host that waits for it and records its exit code; the
// process handed back is that host, whose exit code is the program's. A file without its execute
// bit runs through the dynamic loader, as Windows needs no such bit.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Process.h"

namespace platform {

constexpr uint32_t kErrorCancelled = 1223;  // ERROR_CANCELLED: the user declined the prompt
constexpr int kSwHide = 0;
constexpr int kSwShowNormal = 1;

// Starts `file` with `parameters` (a Windows command-line tail, split by its rules) in `folder`
// (empty: the caller's). Null with the last error: 1223 declined, 2 no such file, 267 no such
// folder, otherwise as Process::Start.
std::unique_ptr<Process> ShellRunElevated(const std::string& file,
                                          const std::string& parameters,
                                          const std::string& folder,
                                          int showCommand);

// The exit code recorded for a program started by ShellRunElevated, by the host's process id and
// creation time; false when none is recorded (still running, or not started that way).
bool RecordedElevatedExitCode(pid_t pid, uint64_t creationTime, uint32_t* code);

// A process's creation time as Windows gives it (FILETIME: 100 ns units since 1601); 0 when the
// process does not run.
uint64_t ProcessCreationTime(pid_t pid);

}  // namespace platform
