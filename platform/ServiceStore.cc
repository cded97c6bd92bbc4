/*
 * Reads and writes a service's folder under the platform root. FolderOf maps a name to its folder,
 * WriteStatus and ReadStatus pass the status through a key=value file, and RemoveIfDeleted clears
 * a folder once its record is marked. ReadStatus trusts a status other than stopped only while the
 * process it names still runs with the same start time, which ProcessStartTime reads from /proc.
 * Lock serialises changes to a folder across processes through flock on its lock file. The
 * functions here do not take it themselves, so callers hold it around changes that must not
 * interleave.
 */
#include "platform/ServiceStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/IniFile.h"
#include "platform/LastError.h"
#include "platform/PlatformRoot.h"
#include "platform/SmallFile.h"

namespace platform {
namespace {

// Parses "key=value" lines into numbers. A line without '=' is skipped, a repeated key keeps its
// last value, and a value that is not a decimal number reads as 0, so "state=4\nx\npid=12" gives
// state 4 and pid 12.
std::map<std::string, uint64_t> ParseFields(const std::string& text) {
  std::map<std::string, uint64_t> fields;
  for (const std::string& line : SplitLines(text)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) {
      fields[line.substr(0, eq)] = std::strtoull(line.c_str() + eq + 1, nullptr, 10);
    }
  }
  return fields;
}

}  // namespace

// Rejects names that would leave the services folder or name it or its parent: a separator, "." or
// "..".
std::string ServiceStore::FolderOf(const std::string& name) {
  if (name.empty() || name.size() > 256 || name.find_first_of("/\\") != std::string::npos ||
      name == "." || name == "..") {
    SetLastError(kErrorInvalidName);
    return std::string();
  }
  // Only ASCII letters are lowered, so "MySvc" and "mysvc" share one folder while other bytes stay
  // as they are.
  std::string lower = name;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  const std::string services = PlatformFolder("services");
  if (services.empty())
    return std::string();
  return services + "/" + lower;
}

uint64_t ServiceStore::ProcessStartTime(pid_t pid) {
  std::string text;
  if (pid <= 0 || !ReadSmallFile("/proc/" + std::to_string(pid) + "/stat", &text))
    return 0;
  // Fields after the command name: state is field 3, the start time field 22.
  const size_t close = text.rfind(')');
  if (close == std::string::npos)
    return 0;
  const char* p = text.c_str() + close + 1;
  char state = 0;
  unsigned long long start = 0;
  // Skips fields 4 to 21 (five signed, seven unsigned, six signed), so that field 22, the start
  // time, lands in start.
  if (std::sscanf(p,
                  " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d "
                  "%llu",
                  &state, &start) != 2) {
    return 0;
  }
  if (state == 'Z' || state == 'X' || state == 'x')
    return 0;  // ended, not yet reaped
  return start;
}

bool ServiceStore::ProcessMatches(pid_t pid, uint64_t startTime) {
  // A start time of 0 means unreadable or ended, so a status written with started=0 never matches
  // a live process.
  return pid > 0 && startTime != 0 && ProcessStartTime(pid) == startTime;
}

ServiceStatus ServiceStore::ReadStatus(const std::string& folder) {
  ServiceStatus status;
  // The type comes from the record, not the status file, and is own-process (0x10) when the key or
  // file is missing.
  status.serviceType =
      static_cast<uint32_t>(IniFile(folder + "/config.ini").ReadInt("Service", "Type", 0x10));
  std::string text;
  // With no status file the default stands: stopped with exit code 0.
  if (!ReadSmallFile(folder + "/status", &text))
    return status;
  auto fields = ParseFields(text);
  const pid_t pid = static_cast<pid_t>(fields["pid"]);
  // A missing state reads as 0 and so also takes this branch. Example: the file says state=4,
  // pid=1234, started=5000. If process 1234 has ended, or the id now belongs to a process started
  // at 7000, the service reads as stopped with 1067.
  if (fields["state"] != kServiceStopped && !ProcessMatches(pid, fields["started"])) {
    // The process ended without reporting that it stopped.
    status.currentState = kServiceStopped;
    status.win32ExitCode = kErrorProcessAborted;
    return status;
  }
  status.currentState = static_cast<uint32_t>(fields["state"]);
  status.controlsAccepted = static_cast<uint32_t>(fields["accepted"]);
  status.win32ExitCode = static_cast<uint32_t>(fields["exit"]);
  status.serviceSpecificExitCode = static_cast<uint32_t>(fields["specific"]);
  status.checkPoint = static_cast<uint32_t>(fields["checkpoint"]);
  status.waitHint = static_cast<uint32_t>(fields["waithint"]);
  // A stopped service reports no process id and no accepted controls, whatever was written.
  status.processId = status.currentState == kServiceStopped ? 0 : pid;
  if (status.currentState == kServiceStopped)
    status.controlsAccepted = 0;
  return status;
}

bool ServiceStore::WriteStatus(const std::string& folder, const ServiceStatus& status) {
  // The start time is read from /proc for processId at the time of writing. A status other than
  // stopped must be written while that process runs, or it will read back as stopped with 1067.
  const std::string text = "state=" + std::to_string(status.currentState) +
                           "\naccepted=" + std::to_string(status.controlsAccepted) +
                           "\nexit=" + std::to_string(status.win32ExitCode) +
                           "\nspecific=" + std::to_string(status.serviceSpecificExitCode) +
                           "\ncheckpoint=" + std::to_string(status.checkPoint) +
                           "\nwaithint=" + std::to_string(status.waitHint) +
                           "\npid=" + std::to_string(status.processId) +
                           "\nstarted=" + std::to_string(ProcessStartTime(status.processId)) + "\n";
  return ReplaceFile(folder + "/status", text);
}

bool ServiceStore::RemoveIfDeleted(const std::string& folder) {
  if (IniFile(folder + "/config.ini").ReadInt("Service", "Deleted", 0) != 1)
    return false;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr)
    return false;
  // Unlinks every entry, the lock file included. rmdir then fails, and the result is false, if
  // anything such as a subdirectory is left.
  while (struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..")
      unlink((folder + "/" + name).c_str());
  }
  closedir(dir);
  return rmdir(folder.c_str()) == 0;
}

ServiceStore::Lock::Lock(const std::string& folder) {
  // flock blocks until the lock is free. When open or flock fails, held() is false and the caller
  // gets no exclusion.
  fd_ = open((folder + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

ServiceStore::Lock::~Lock() {
  if (fd_ >= 0)
    close(fd_);
}

}  // namespace platform
