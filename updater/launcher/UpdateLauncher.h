// UpDate: stages a private per-user copy of the updater window (RenewPanel.exe and the runtime
// files it needs) and starts it with UpDate's own arguments, so that the update can replace the
// installed files, UpDate and RenewPanel included. Single-threaded; one run per process.
//
// Per-user named mutexes keep two updates of one user apart: UpDate holds "Stage" while it
// stages and starts; the staged RenewPanel holds "UI" while its window runs, which is also how
// UpDate learns that the window is up. Every error is reported as a notice (the debugger output,
// and a notice window through the installed RenewPanel unless "--ready-event" is among the
// arguments) and ends the run with exit code 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace updater {

// The files staged from UpDate's folder, in order. Windows needs the Qt, OpenSSL and C++ runtime
// files beside the program; on this platform they are system libraries.
const std::vector<std::string>& stagedUpdaterFiles();

// The text before the last '\' or '/'; "." when there is none or the path is empty.
std::string parentPath(const std::string& path);

// Creates the folder and its missing parents; true also when it exists. The last error is set
// on failure.
bool createDirectoryTree(const std::string& path);

// Copies sourceFolder/name over targetFolder/name (name may hold a sub-folder, created as
// needed). A missing source, a folder or a link is refused. False with the error text.
bool copyUpdaterFile(const std::string& sourceFolder,
                     const std::string& targetFolder,
                     const std::string& name,
                     std::string* error);

// Creates the working folder and copies stagedUpdaterFiles() into it, stopping at the first
// failure (the files copied so far stay).
bool stageUpdater(const std::string& sourceFolder,
                  const std::string& workingFolder,
                  std::string* error);

// The absolute, normalised form of a path (relative to the current folder); empty when the
// result would exceed 32767 characters or the current folder cannot be read.
std::string fullPathName(const std::string& path);

std::string decimalText(uint32_t value);

class UpdateLauncher {
 public:
  // arguments: the program's own, without the program name.
  explicit UpdateLauncher(std::vector<std::string> arguments);

  // The whole run; returns the exit code.
  int Run();

 private:
  int Stage(const std::string& uiName);
  int Fail(const std::string& message);
  void ShowLauncherNotice(const std::string& message);

  std::vector<std::string> arguments_;
};

}  // namespace updater
