// What app mode does to the user's desktop and processes: the taskbar, the Explorer "NoDesktop"
// policy, programs started as the console user, processes found and ended by image name, the
// wait for the application's files, and the shell's restart with its taskbar kept hidden.
//
// Threads: every helper may run on several threads at once (launch threads, the shell restart,
// a repair); they share no state. The waits are those of AppModeTiming, so tests can shorten
// them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Process.h"

namespace Sarvon {

// The app mode's waits, in milliseconds, and the shell it restarts.
struct AppModeTiming {
  int passMs = 1000;             // one pass of a file wait, the monitor step or a launch
  int missMs = 100;              // after each file not found in a pass
  int explorerHidePasses = 300;  // how long the restarted shell's taskbar is kept hidden
  std::string shellPath = "c:/windows/explorer.exe";
  std::string shellFolder = "c:/windows/";
};

// The longest program path a launch takes (the buffers hold 260 characters with their NUL).
constexpr size_t kMaxAppPath = 259;

void ShowTaskbar(bool show);
// 0 on success; -1 no memory, -2 no user in the token, -3 no text for it, -4 no key; otherwise
// the Windows error of the write.
int SetNoDesktopPolicy(uint32_t value);
// 0 started; -1 no token for the console session, -2 no copy of it, -3 no environment, -4 the
// process did not start (the Windows error stays the last error).
int StartProcessAsConsoleUser(const std::string& program, const std::string& folder);
std::string GetServerIniPath();
// The first running process of that image name (letter case ignored), opened only to be waited
// for and ended; null when none runs.
std::unique_ptr<platform::Process> OpenProcessByName(const std::string& name);
void KillProcessByName(const std::string& name);
// Up to 20 passes until one of the ';'-separated paths exists.
bool WaitForGameFiles(const std::string& paths, const AppModeTiming& timing);
void ExplorerRestartThread(AppModeTiming timing);
// The drive and folder of a program path ("C:\games\" of "C:\games\x.exe", "/opt/x/" of
// "/opt/x/app").
std::string ProgramFolderOf(const std::string& path);
// Whether a file exists at the path.
bool FileExists(const std::string& path);

}  // namespace Sarvon
