// The running processes (a Toolhelp process snapshot on Windows): id, parent and image name.
//
// The image name is the file name of the program (from /proc/<pid>/exe, so it is not cut short
// like the kernel's 15-character command name). Processes that have ended but are not yet reaped
// (zombies) are not running and are not listed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

struct ProcessEntry {
  pid_t pid;
  pid_t parentPid;
  std::string imageName;  // file name without folder, for example "TolvaneServer.exe"
  std::string imagePath;  // full path of the program; empty when it cannot be read (another
                          // user's process without the right to trace it)
};

// Lists the running processes in the order of their ids. False, with the last error set, when the
// process list cannot be read.
bool ListProcesses(std::vector<ProcessEntry>* processes);

// The ids of the running processes whose image name equals name: byte for byte, or ignoring the
// case of ASCII letters. An empty result when none runs or the list cannot be read (then the
// last error is set and *listed, when given, is false).
std::vector<pid_t> FindProcessesByImageName(const std::string& name,
                                            bool ignoreCase = false,
                                            bool* listed = nullptr);

// The full path of one running process's program (QueryFullProcessImageName); empty when it is not
// running or the path cannot be read.
std::string ProcessImagePath(pid_t pid);

// The image name of one running process; empty when it is not running.
std::string ProcessImageName(pid_t pid);

}  // namespace platform
