/*
 * Implements the watcher's loop, its start of the server and its stop. Run lists processes at most
 * every 3000 ms and, when no image path matches the server's path, calls
 * StartServerInConsoleSession. That start takes lock_ and gives up once stopping_ is set.
 * StopAndKillServer sets stopping_ under the same lock and then ends each matching process.
 */
#include "daemon/ServerWatcher.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "platform/AccessToken.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/IniFile.h"
#include "platform/LastError.h"
#include "platform/Process.h"
#include "platform/ProcessAsUser.h"
#include "platform/ProcessList.h"
#include "platform/WindowsSession.h"

namespace daemon_service {
namespace {

constexpr uint64_t kScanPeriodMs = 3000;
constexpr int kPaceSleepMs = 500;
constexpr int kRetrySleepMs = 5000;
constexpr uint32_t kKillWaitMs = 2000;

// Only the ASCII letters A to Z are folded, so "C:/A" equals "c:/a". Other bytes, including those
// of multi-byte characters, must match exactly.
bool SamePathIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z')
      x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = static_cast<char>(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

void Sleep(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

void ServerWatcher::Run() {
  uint64_t lastScan = 0;
  bool first = true;
  while (true) {
    // The 64-bit tick count does not wrap, so the period holds after 49.7 days too.
    while (!first && platform::TickCount64() - lastScan < kScanPeriodMs)
      Sleep(kPaceSleepMs);
    // The first pass runs at once. After it, each scan waits until 3000 ms have passed since the
    // previous scan began, checking every 500 ms.
    first = false;
    lastScan = platform::TickCount64();
    std::vector<platform::ProcessEntry> processes;
    // A failed listing skips the pass without starting anything; the pacing then waits for the
    // next period.
    if (!platform::ListProcesses(&processes))
      continue;
    const std::string server = folder_ + kServerExecutable;
    bool running = false;
    for (const platform::ProcessEntry& p : processes) {
      if (SamePathIgnoringCase(p.imagePath, server)) {
        running = true;
        break;
      }
    }
    if (running)
      continue;
    if (!StartServerInConsoleSession(kServerExecutable, kConsoleKey))
      Sleep(kRetrySleepMs);
  }
}

bool ServerWatcher::ServerRunning() const {
  std::vector<platform::ProcessEntry> processes;
  platform::ListProcesses(&processes);
  for (const platform::ProcessEntry& p : processes) {
    if (SamePathIgnoringCase(p.imagePath, folder_ + kServerExecutable))
      return true;
  }
  return false;
}

bool ServerWatcher::StartServerInConsoleSession(const std::string& name, const std::string& key) {
  const std::string program = folder_ + name;
  const platform::IniFile ini(folder_ + "Server.ini");

  platform::MutexLock hold(&lock_);
  if (stopping_)
    return false;

  const int console = ini.ReadInt("Config", key, 0);
  const uint32_t flags =
      console == 0 ? (platform::kCreateNoWindow | platform::kHighPriorityClass) : 0;

  // The service's own token, moved into the session of whoever is at the console. Without a
  // console session there is no one to start the server for: that counts as a failed start.
  std::unique_ptr<platform::Process> process;
  std::unique_ptr<platform::AccessToken> own = platform::AccessToken::OpenProcessToken();
  std::unique_ptr<platform::AccessToken> token = own ? own->Duplicate() : nullptr;
  if (token && token->SetSessionId(platform::ActiveConsoleSessionId())) {
    platform::ProcessStartInfo info;
    info.program = program;
    // Started in its own folder, where it finds repair.cfg and the rest of its files.
    info.workingFolder = folder_;
    process = platform::StartProcessAsUser(*token, info, flags);
  }
  // The last error is taken before any further call. It goes into the debug line next to the flags
  // and whether a process was started.
  const uint32_t error = platform::GetLastError();

  char line[512];
  std::snprintf(line, sizeof(line), "[daemon]flag %d, start TolvaneServer.exe %d-%d \n",
                static_cast<int>(flags), process ? 1 : 0, static_cast<int>(error));
  platform::OutputDebugText(line);
  return process != nullptr;
}

void ServerWatcher::StopAndKillServer() {
  platform::MutexLock hold(&lock_);
  stopping_ = true;
  KillServer();
}

void ServerWatcher::KillServer() {
  std::vector<platform::ProcessEntry> processes;
  platform::ListProcesses(&processes);
  const std::string server = folder_ + kServerExecutable;
  for (const platform::ProcessEntry& p : processes) {
    // Unlike the watcher's scan, this comparison is exact, so a path that differs only in letter
    // case is not ended.
    if (p.imagePath != server)
      continue;
    std::unique_ptr<platform::Process> process = platform::Process::Open(p.pid);
    if (!process)
      continue;
    // Each process that can be opened is terminated, then waited for up to 2000 ms before the next
    // one is handled.
    process->Terminate(0);
    process->Wait(kKillWaitMs);
  }
}

}  // namespace daemon_service
