/*
 * Implements the app-mode helpers as short sequences over the platform layer: each call queries
 * the console session or the process list, acts, and reports by a return code or a log line.
 * SetNoDesktopPolicy and StartProcessAsConsoleUser both start from the active console session's
 * user token. KillProcessByName is built on OpenProcessByName. WaitForGameFiles and
 * ExplorerRestartThread pace themselves by the AppModeTiming they are given. No state is kept
 * between calls.
 */
#include "server/core/AppModeSystem.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "common/Log.h"
#include "common/Utility.h"
#include "platform/ConsoleUser.h"
#include "platform/Desktop.h"
#include "platform/LastError.h"
#include "platform/ProcessAsUser.h"
#include "platform/ProcessList.h"
#include "platform/Registry.h"
#include "platform/WaitResult.h"
#include "platform/WindowsSession.h"

namespace Sarvon {
namespace {

constexpr char kPolicyKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";

void Sleep(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

void ShowTaskbar(bool show) {
  if (platform::TaskbarWindowExists())
    platform::ShowTaskbarWindows(show);
}

int SetNoDesktopPolicy(uint32_t value) {
  uint32_t session = platform::ActiveConsoleSessionId();
  std::unique_ptr<platform::AccessToken> token = platform::QueryUserToken(session);
  std::string key = kPolicyKey;
  // With a console user token the value goes under that user's SID in the users hive; when no
  // token is returned it goes to this process's current-user hive.
  if (token) {
    if (token->userSid().empty())
      return -3;
    key = token->userSid() + "\\" + kPolicyKey;
  }
  printf("session:%d, key:%s. \n", static_cast<int>(session), key.c_str());
  auto hive = token ? platform::RegistryHive::kUsers : platform::RegistryHive::kCurrentUser;
  std::unique_ptr<platform::RegistryKey> opened =
      platform::RegistryKey::Create(hive, key, platform::kKeyAllAccess);
  if (token)
    printf("wirte HKEY_SUER:%d. ", opened ? 0 : static_cast<int>(platform::GetLastError()));
  else
    printf("write HEKY_CURRENT_USER:%d . ",
           opened ? 0 : static_cast<int>(platform::GetLastError()));
  if (!opened)
    return -4;
  // The DWORD is laid out little-endian by hand: value 1 becomes the bytes 01 00 00 00.
  std::vector<uint8_t> data = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                               static_cast<uint8_t>(value >> 16),
                               static_cast<uint8_t>(value >> 24)};
  return opened->SetValue("NoDesktop", platform::kRegDword, data)
             ? 0
             : static_cast<int>(platform::GetLastError());
}

int StartProcessAsConsoleUser(const std::string& program, const std::string& folder) {
  WriteLog(kLogGreen, "INFO", "Start process %s. ", program.c_str());
  std::unique_ptr<platform::AccessToken> token =
      platform::QueryUserToken(platform::ActiveConsoleSessionId());
  if (!token)
    return -1;
  // The queried token is duplicated, and the copy is the one the environment and the new process
  // are built from.
  std::unique_ptr<platform::AccessToken> primary = token->Duplicate();
  if (!primary)
    return -2;
  std::vector<std::string> environment = platform::UserEnvironment(*primary);
  if (environment.empty())
    return -3;
  platform::ProcessStartInfo info;
  info.program = program;
  info.workingFolder = folder;
  // The child is given the console user's environment in place of this process's.
  info.replaceEnvironment = true;
  info.environment = std::move(environment);
  std::unique_ptr<platform::Process> process = platform::StartProcessAsUser(*primary, info, 0);
  return process ? 0 : -4;
}

std::string GetServerIniPath() {
  return GetModuleDirA() + "Server.ini";
}

std::unique_ptr<platform::Process> OpenProcessByName(const std::string& name) {
  bool listed = true;
  // listed tells whether the process list could be taken at all; an empty result with listed still
  // true only means that nothing matched.
  std::vector<pid_t> found = platform::FindProcessesByImageName(name, true, &listed);
  if (!listed) {
    WriteLog(kLogGreen, "INFO", "CreateToolhelp32Snapshot failed :%u. ", platform::GetLastError());
    return nullptr;
  }
  // Matches that cannot be opened are skipped, and the first one that opens is returned.
  for (pid_t pid : found) {
    if (std::unique_ptr<platform::Process> process = platform::Process::Open(pid))
      return process;
  }
  return nullptr;
}

void KillProcessByName(const std::string& name) {
  if (std::unique_ptr<platform::Process> process = OpenProcessByName(name)) {
    // Only the first openable process of that name is ended, with exit code 1, and is waited on
    // for up to 5 s. The log line is written whether or not a process was found.
    process->Terminate(1);
    process->Wait(5000);
  }
  WriteLog(kLogGreen, "INFO", "kill process:%s. ", name.c_str());
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return !path.empty() && stat(path.c_str(), &info) == 0;
}

bool WaitForGameFiles(const std::string& paths, const AppModeTiming& timing) {
  std::vector<std::string> list = SplitString(paths, ";");
  // Each pass sleeps passMs first, then tries every path in order, sleeping missMs after each
  // miss. With the defaults and two paths, 20 passes take about 20 × (1000 + 2 × 100) = 24 s
  // before the wait gives up.
  for (int pass = 0; pass < 20; ++pass) {
    Sleep(timing.passMs);
    for (const std::string& path : list) {
      if (FileExists(path))
        return true;
      WriteLog(kLogGreen, "INFO", "can not find game file : %s. ", path.c_str());
      Sleep(timing.missMs);
    }
  }
  return false;
}

void ExplorerRestartThread(AppModeTiming timing) {
  // The shell's start result is ignored. The taskbar is then hidden once per pass (by default 300
  // passes of 1 s each), so a taskbar that appears later in that span is hidden too.
  StartProcessAsConsoleUser(timing.shellPath, timing.shellFolder);
  for (int i = 0; i < timing.explorerHidePasses; ++i) {
    ShowTaskbar(false);
    Sleep(timing.passMs);
  }
}

std::string ProgramFolderOf(const std::string& path) {
  // Without any separator, "C:x.exe" keeps its drive "C:" and a bare name gives an empty folder;
  // otherwise the result keeps the trailing separator.
  size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos)
    return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : std::string();
  return path.substr(0, cut + 1);
}

}  // namespace Sarvon
