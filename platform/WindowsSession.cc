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

namespace platform {
namespace {

bool ReadText(const std::string& path, std::string* text) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  char buf[128];
  const ssize_t n = read(fd, buf, sizeof(buf));
  close(fd);
  if (n < 0)
    return false;
  text->assign(buf, static_cast<size_t>(n));
  return true;
}

// Replaces a small file atomically.
bool WriteText(const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp." + std::to_string(getpid());
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    SetLastError(ErrorFromErrno(errno));
    unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

uint32_t ActiveConsoleSessionId() {
  const std::string root = PlatformRoot();
  std::string text;
  if (root.empty() || !ReadText(root + "/console-session", &text))
    return 1;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (end == text.c_str() || value >= kNoConsoleSession)
    return kNoConsoleSession;
  return static_cast<uint32_t>(value);
}

bool SetActiveConsoleSessionId(uint32_t session) {
  const std::string root = PlatformRoot();
  if (root.empty())
    return false;
  return WriteText(root + "/console-session",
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
  if (!folder.empty() && ReadText(folder + "/" + std::to_string(pid), &text) &&
      std::sscanf(text.c_str(), "%llu %lu", &recordedStart, &session) == 2 &&
      recordedStart == started) {
    return static_cast<uint32_t>(session);
  }
  return ActiveConsoleSessionId();
}

bool RecordProcessSession(pid_t pid, uint32_t session) {
  const uint64_t started = ServiceStore::ProcessStartTime(pid);
  const std::string folder = PlatformFolder("process-sessions");
  if (started == 0 || folder.empty()) {
    if (started == 0)
      SetLastError(kErrorInvalidParameter);
    return false;
  }
  return WriteText(folder + "/" + std::to_string(pid),
                   std::to_string(started) + " " + std::to_string(session) + "\n");
}

}  // namespace platform
