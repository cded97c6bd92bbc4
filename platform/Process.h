// Processes: start a program (CreateProcess), open a running one by id (OpenProcess), end it
// (TerminateProcess), wait for its end (WaitForSingleObject) and read its exit code
// (GetExitCodeProcess). Built on posix_spawn and pidfds.
//
// Every program started here is reaped: by Wait or GetExitCode while the handle lives, and by a
// background reaper once the handle is closed before the program ended, so no zombie stays.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/WaitResult.h"

namespace platform {

constexpr uint32_t kStillActive = 259;  // STILL_ACTIVE: GetExitCode of a running process

struct ProcessStartInfo {
  std::string program;                 // path of the program file
  std::vector<std::string> arguments;  // after the program name (which is passed first)
  std::string workingFolder;           // empty: the caller's
  bool replaceEnvironment = false;     // true: environment (NAME=value texts) replaces the caller's
  std::vector<std::string> environment;
  bool newSession = false;  // a session of its own (setsid), so session-scoped names differ
  // Standard handles of the new process; -1 inherits the caller's.
  int stdinFd = -1;
  int stdoutFd = -1;
  int stderrFd = -1;
};

class Process {
 public:
  // Starts the program. It inherits standard input, output and error (or the descriptors named
  // in the start information) and no other descriptor. Null with the last error on failure
  // (2 missing program, 267 missing working folder, 5 not allowed, 193 not a program).
  static std::unique_ptr<Process> Start(const ProcessStartInfo& info);

  // Opens a running process; null with last error 87 (ERROR_INVALID_PARAMETER) when there is none.
  static std::unique_ptr<Process> Open(pid_t pid);

  // Closes the handle; a started program still running is reaped by the reaper when it ends.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  // Ends the process at once (SIGKILL). exitCode becomes its exit code as this handle reports it.
  // True also when it had already ended.
  bool Terminate(uint32_t exitCode);

  // Waits up to timeoutMs (kInfinite: no bound) for the process to end: kWaitObject0 or
  // kWaitTimeout.
  uint32_t Wait(uint32_t timeoutMs);

  // kStillActive while running. After the end: for a program started here its exit status (a
  // process ended by a signal gives the Terminate code when this handle ended it, else 128 plus
  // the signal number); for an opened one the Terminate code when this handle ended it, else 0,
  // since Linux keeps the status from all but the parent.
  bool GetExitCode(uint32_t* code);

  // A handle is used by one thread at a time.

 private:
  Process(pid_t pid, int pidfd, bool child) : pid_(pid), pidfd_(pidfd), child_(child) {}
  bool Reap(bool block);

  pid_t pid_;
  int pidfd_;
  bool child_;  // started here, so this handle reaps it
  bool ended_ = false;
  bool terminated_ = false;
  uint32_t terminateCode_ = 0;
  uint32_t exitCode_ = kStillActive;
};

}  // namespace platform
