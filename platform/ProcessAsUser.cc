/*
 * Starts a program through Process::Start in a POSIX session of its own and records the token's
 * session for its pid. CREATE_NO_WINDOW sends unset standard handles to /dev/null, and
 * HIGH_PRIORITY_CLASS sets nice -10 after the start.
 */
#include "platform/ProcessAsUser.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/LastError.h"
#include "platform/WindowsSession.h"

namespace platform {

std::unique_ptr<Process> StartProcessAsUser(const AccessToken& token,
                                            ProcessStartInfo info,
                                            uint32_t creationFlags) {
  int nothing = -1;
  if ((creationFlags & kCreateNoWindow) != 0) {
    // A single descriptor serves all three handles; close-on-exec keeps it out of the child except
    // through the dup2 copies.
    nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (info.stdinFd < 0)
      info.stdinFd = nothing;
    if (info.stdoutFd < 0)
      info.stdoutFd = nothing;
    if (info.stderrFd < 0)
      info.stderrFd = nothing;
  }
  info.newSession = true;
  std::unique_ptr<Process> process = Process::Start(info);
  // Start's error is saved before the close so the caller still sees why the start failed.
  const uint32_t error = GetLastError();
  if (nothing >= 0)
    close(nothing);
  if (!process) {
    SetLastError(error);
    return nullptr;
  }
  RecordProcessSession(process->pid(), token.sessionId());
  if ((creationFlags & kHighPriorityClass) != 0) {
    setpriority(PRIO_PROCESS, static_cast<id_t>(process->pid()), -10);
  }
  SetLastError(kErrorSuccess);
  return process;
}

}  // namespace platform
