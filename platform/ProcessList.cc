#include "platform/ProcessList.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/LastError.h"
#include "platform/SmallFile.h"

namespace platform {
namespace {

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// State and parent from /proc/<pid>/stat: "pid (comm) S ppid ...". The command name may hold
// blanks and parentheses, so the fields start after the last ')'.
bool ReadStat(pid_t pid, char* state, pid_t* parent) {
  std::string text;
  if (!ReadSmallFile("/proc/" + std::to_string(pid) + "/stat", &text))
    return false;
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 4 > text.size())
    return false;
  *state = text[close + 2];
  *parent = static_cast<pid_t>(std::strtol(text.c_str() + close + 4, nullptr, 10));
  return true;
}

// The program's full path from /proc/<pid>/exe (which needs the right to trace the process);
// empty with errno set when it cannot be read.
std::string ImagePathOf(pid_t pid) {
  char buf[PATH_MAX];
  const ssize_t n =
      readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof(buf) - 1);
  if (n <= 0)
    return std::string();
  std::string path(buf, static_cast<size_t>(n));
  static const std::string kDeleted = " (deleted)";  // the program file was replaced or removed
  if (path.size() > kDeleted.size() &&
      path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    path.resize(path.size() - kDeleted.size());
  }
  return path;
}

// The program's file name. When the path cannot be read, the first argument of its command line
// names the program. Kernel threads have neither.
std::string ImageNameOf(pid_t pid, const std::string& path) {
  const std::string dir = "/proc/" + std::to_string(pid);
  if (!path.empty())
    return BaseName(path);
  if (errno == ENOENT)
    return std::string();
  std::string cmdline;
  if (!ReadSmallFile(dir + "/cmdline", &cmdline) || cmdline.empty())
    return std::string();
  return BaseName(cmdline.c_str());
}

bool SameName(const std::string& a, const std::string& b, bool ignoreCase) {
  if (a.size() != b.size())
    return false;
  if (!ignoreCase)
    return a == b;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool Running(pid_t pid, pid_t* parent) {
  char state = 0;
  return ReadStat(pid, &state, parent) && state != 'Z' && state != 'X' && state != 'x';
}

}  // namespace

bool ListProcesses(std::vector<ProcessEntry>* processes) {
  processes->clear();
  DIR* dir = opendir("/proc");
  if (dir == nullptr) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  std::vector<pid_t> pids;
  while (struct dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid > 0 && end != nullptr && *end == '\0')
      pids.push_back(static_cast<pid_t>(pid));
  }
  closedir(dir);
  std::sort(pids.begin(), pids.end());
  for (pid_t pid : pids) {
    pid_t parent = 0;
    if (!Running(pid, &parent))
      continue;  // gone meanwhile, or a zombie
    std::string path = ImagePathOf(pid);
    std::string name = ImageNameOf(pid, path);
    if (name.empty())
      continue;  // kernel thread, or gone meanwhile
    processes->push_back(ProcessEntry{pid, parent, std::move(name), std::move(path)});
  }
  return true;
}

std::vector<pid_t> FindProcessesByImageName(const std::string& name,
                                            bool ignoreCase,
                                            bool* listed) {
  std::vector<ProcessEntry> processes;
  const bool ok = ListProcesses(&processes);
  if (listed != nullptr)
    *listed = ok;
  std::vector<pid_t> found;
  for (const ProcessEntry& p : processes) {
    if (SameName(p.imageName, name, ignoreCase))
      found.push_back(p.pid);
  }
  return found;
}

std::string ProcessImageName(pid_t pid) {
  pid_t parent = 0;
  if (pid <= 0 || !Running(pid, &parent))
    return std::string();
  return ImageNameOf(pid, ImagePathOf(pid));
}

std::string ProcessImagePath(pid_t pid) {
  pid_t parent = 0;
  if (pid <= 0 || !Running(pid, &parent))
    return std::string();
  return ImagePathOf(pid);
}

}  // namespace platform
