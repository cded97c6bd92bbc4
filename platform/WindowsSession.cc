/*
 * Keeps the console session and each process's session as small text files under the platform
 * root. A process record pairs the session with the process's start time from ServiceStore, and
 * ProcessSessionId falls back to the console session when no matching record exists.
 */
#include "platform/WindowsSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/LastError.h"
#include "platform/PlatformRoot.h"
#include "platform/ServiceStore.h"
#include "platform/SmallFile.h"

namespace platform {
namespace {}  // namespace

uint32_t ActiveConsoleSessionId() {
  const std::string root = PlatformRoot();
  std::string text;
  // No root or no readable file means nothing was recorded, which counts as session 1.
  if (root.empty() || !ReadSmallFile(root + "/console-session", &text))
    return 1;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  // Text with no leading digits, such as "none", and values at or above the sentinel both read as
  // no console session.
  if (end == text.c_str() || value >= kNoConsoleSession)
    return kNoConsoleSession;
  return static_cast<uint32_t>(value);
}

bool SetActiveConsoleSessionId(uint32_t session) {
  const std::string root = PlatformRoot();
  if (root.empty())
    return false;
  return ReplaceFile(root + "/console-session",
                     session == kNoConsoleSession ? "none\n" : std::to_string(session) + "\n");
}

uint32_t ProcessSessionId(pid_t pid) {
  const uint64_t started = ServiceStore::ProcessStartTime(pid);
  if (started == 0)
    return kNoConsoleSession;
  const std::string folder = PlatformFolder("process-sessions");
  std::string text;
  unsigned long long recordedStart = 0;
  unsigned long session = 0;
  if (!folder.empty() && ReadSmallFile(folder + "/" + std::to_string(pid), &text) &&
      std::sscanf(text.c_str(), "%llu %lu", &recordedStart, &session) == 2 &&
      recordedStart == started) {
    return static_cast<uint32_t>(session);
  }
  return ActiveConsoleSessionId();
}

bool RecordProcessSession(pid_t pid, uint32_t session) {
  const uint64_t started = ServiceStore::ProcessStartTime(pid);
  const std::string folder = PlatformFolder("process-sessions");
  // The last error is set only for a process that is not running; a missing folder returns false
  // and leaves it as it was.
  if (started == 0 || folder.empty()) {
    if (started == 0)
      SetLastError(kErrorInvalidParameter);
    return false;
  }
  return ReplaceFile(folder + "/" + std::to_string(pid),
                     std::to_string(started) + " " + std::to_string(session) + "\n");
}

}  // namespace platform
