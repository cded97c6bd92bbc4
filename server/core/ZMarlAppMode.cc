/*
 * Starts and repairs the application that a client's app code describes. StartAppCode decodes the
 * Base64 code, stores the description for later repairs and runs StartGameThread detached. That
 * thread sets the wallpaper, applies the first-start rules and returns if a named process already
 * runs; otherwise it waits for the program files and starts the first one found as the console
 * user. The first-start rules share s_firstStart and the [serverinfo] connected key under
 * g_launchLock. Repair chooses by start_mode: "0" kills the names listed in repair.cfg, while
 * other modes kill the named processes and start the paths again.
 */
#include "server/core/ZMarlAppMode.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "common/Base64.h"
#include "common/Log.h"
#include "common/Utility.h"
#include "platform/Desktop.h"
#include "platform/IniFile.h"
#include "platform/LastError.h"
#include "server/core/AppModeEntity.h"

namespace Sarvon {
namespace {

constexpr char kNoDesktopEventName[] = "89B1BED4_233F_4657_AA5D_E2CB3718F9C8";
// Deeper JSON than this is no description of an application.
constexpr int kMaxNesting = 16;

// Guards s_firstStart and the check-and-write of [serverinfo] connected, so two launches at once
// start the application once.
platform::Mutex g_launchLock;
// Process-wide; it turns false once a launch has gone through the first-start rules.
bool s_firstStart GUARDED_BY(g_launchLock) = true;

void Sleep(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The deepest nesting of objects and arrays outside strings.
int NestingDepth(const std::string& text) {
  // Counts opening brackets outside strings and skips the character after a backslash. For
  // example, {"a":[1]} gives 2 and {"x":"[[["} gives 1.
  int depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return deepest;
}

std::string ReadSetting(const char* key, const char* fallback) {
  return platform::IniFile(GetServerIniPath()).ReadString("config", key, fallback);
}

// Wallpaper: a plain file name in the bkg folder next to the program.
void SetWallpaper(const std::string& picture) {
  std::string path = GetModuleDirA() + "bkg/" + picture;
  WriteLog(kLogGreen, "INFO", "bkg:%s. ", path.c_str());
  // Only a plain file name is used, so names such as "../x.png" or "a/b" never leave the bkg
  // folder; an empty name is refused as well.
  bool plainName = !picture.empty() && picture.find_first_of("/\\") == std::string::npos &&
                   picture != "." && picture != "..";
  if (!plainName || !FileExists(path)) {
    WriteLog(kLogGreen, "INFO", "can not find backgound pic in desktop app mode. ");
    return;
  }
  bool changed = platform::SetDesktopWallpaper(path);
  WriteLog(kLogGreen, "INFO", "change desktop background%d. ", changed ? 1 : 0);
}

// The first-start rules; false when this launch is to start nothing.
bool TakeFirstStart(const AppModeEntity& entity,
                    const AppModeTiming& timing,
                    const std::shared_ptr<platform::NamedEvent>& noDesktopEvent) {
  platform::MutexLock hold(&g_launchLock);
  platform::IniFile server(GetServerIniPath());
  // Start mode "0": only the first launch of the process starts anything, and only while the
  // settings file does not already say connected=1. The flag is spent even when the file check
  // refuses.
  if (entity.start_mode == "0") {
    if (!s_firstStart) {
      WriteLog(kLogGreen, "INFO", "not first connection and do not start process2. ");
      return false;
    }
    s_firstStart = false;
    if (server.ReadString("serverinfo", "connected", "0") == "1") {
      WriteLog(kLogGreen, "INFO", "not first connection and do not start process1. ");
      return false;
    }
    server.WriteString("serverinfo", "connected", "1");
    return true;
  }
  // Any other mode: a connected=1 already in the file counts as not first, so explorer.exe is
  // killed and the no-desktop setup done at most once. Every launch in this mode goes on to start.
  if (server.ReadString("serverinfo", "connected", "0") == "1")
    s_firstStart = false;
  if (s_firstStart) {
    KillProcessByName("explorer.exe");
    SetNoDesktopPolicy(1);
    if (noDesktopEvent)
      noDesktopEvent->Set();
    std::thread(ExplorerRestartThread, timing).detach();
  }
  s_firstStart = false;
  server.WriteString("serverinfo", "connected", "1");
  return true;
}

// The monitor program of the no-desktop mode: up to 5 tries once its file is there.
void StartMonitor(const AppModeEntity& entity, const AppModeTiming& timing) {
  // Ten passes, each after timing.passMs. In start mode "0" every pass is skipped, so the call
  // only waits 10 × passMs.
  for (int pass = 0; pass < 10; ++pass) {
    Sleep(timing.passMs);
    if (entity.start_mode == "0")
      continue;
    WriteLog(kLogGreen, "INFO", "brel code run check file");
    // Both settings are read again on each pass, so a monitor path that appears between passes is
    // picked up.
    std::string path = ReadSetting("monitorPath", "");
    std::string folder = ReadSetting("monitorDir", "");
    if (!FileExists(path))
      continue;
    for (int attempt = 0; attempt < 5; ++attempt) {
      int result = StartProcessAsConsoleUser(path, folder);
      if (result == 0) {
        WriteLog(kLogGreen, "INFO",
                 "start monitor server process by brel [%s] cmd:%s. result %d-%u", path.c_str(),
                 folder.c_str(), result, platform::GetLastError());
        break;
      }
      Sleep(timing.passMs);
      WriteLog(kLogGreen, "INFO", " restart brel [%s] cmd:%s. result %d-%u", path.c_str(),
               folder.c_str(), result, platform::GetLastError());
    }
    // Once the file is found, this returns after the tries, whether or not any start succeeded.
    return;
  }
}

}  // namespace

bool ReadAppDescription(const std::string& description, AppModeEntity* entity) {
  *entity = AppModeEntity();
  if (description.empty())
    return true;
  // The depth check runs before FromString, so deeply nested input never reaches the parser. A
  // failed parse resets the entity, so no half-filled one is left.
  if (NestingDepth(description) > kMaxNesting || !entity->FromString(description)) {
    *entity = AppModeEntity();
    WriteLog(kLogYellow, "WARN", "application description refused: not a JSON object of texts. ");
    return false;
  }
  return true;
}

AppModeState::AppModeState(AppModeTiming timing)
    : timing_(std::move(timing)),
      event_(platform::NamedEvent::Create(kNoDesktopEventName, true, false)) {}

std::string AppModeState::Description() const {
  platform::MutexLock hold(&lock_);
  return description_;
}

int AppModeState::RunLevel() const {
  platform::MutexLock hold(&lock_);
  return runLevel_;
}

void AppModeState::Store(std::string description, int runLevel) {
  platform::MutexLock hold(&lock_);
  description_ = std::move(description);
  runLevel_ = runLevel;
}

AppModeTiming AppModeTimingFromSettings() {
  AppModeTiming timing;
  timing.shellPath = ReadSetting("shellPath", timing.shellPath.c_str());
  timing.shellFolder = ReadSetting("shellDir", timing.shellFolder.c_str());
  return timing;
}

void StartAppCode(AppModeState& state, const std::string& appcode, int runLevel) {
  WriteLog(kLogGreen, "INFO", "appcode %s", appcode.c_str());
  std::string decoded;
  Base64Decode(appcode, decoded);
  // The cap applies to the decoded bytes, before the text is converted from UTF-8.
  if (decoded.size() > kMaxDescriptionSize) {
    WriteLog(kLogYellow, "WARN", "application description of %zu bytes refused. ", decoded.size());
    return;
  }
  std::string description = WideToAnsi(Utf8ToWide(decoded));
  // Stored before the thread starts, so a Repair that follows sees this description and run level.
  state.Store(description, runLevel);
  // std::thread copies its arguments, so the detached thread holds its own description and timing
  // and a share of the event.
  std::thread(StartGameThread, description, runLevel, state.timing(), state.noDesktopEvent())
      .detach();
}

int StartGameThread(const std::string& description,
                    int runLevel,
                    const AppModeTiming& timing,
                    std::shared_ptr<platform::NamedEvent> noDesktopEvent) {
  WriteLog(kLogGreen, "INFO", "zmarl start game : %s, runlevel:%d. ", description.c_str(),
           runLevel);
  AppModeEntity entity;
  // The result is not checked: a refused description leaves the default entity, which still goes
  // through the steps below.
  ReadAppDescription(description, &entity);
  SetWallpaper(entity.server_background_pic);
  if (!TakeFirstStart(entity, timing, noDesktopEvent))
    return 0;

  for (const std::string& name : SplitString(entity.process_name, ";")) {
    // Names are separated by ';', and any one running name ends the launch.
    if (OpenProcessByName(name)) {
      WriteLog(kLogGreen, "INFO", "target process is already running. ");
      return 0;
    }
  }
  WriteLog(kLogGreen, "INFO", "target process is not running. ");

  if (!WaitForGameFiles(entity.g_path, timing)) {
    WriteLog(kLogGreen, "INFO", "can not find aimed porcesses maybe no disk [%u].",
             platform::LogicalDrives());
    return -1;
  }
  // Only the first entry whose file appears within 10 passes is started, and the function returns
  // then. An entry that never appears passes to the next one. The result is 0 whenever
  // WaitForGameFiles succeeded, even when nothing was started.
  for (const std::string& entry : SplitString(entity.g_path, ";")) {
    WriteLog(kLogGreen, "INFO", "strPath: %s", entry.c_str());
    if (entry.size() > kMaxAppPath) {
      WriteLog(kLogYellow, "WARN", "application path of %zu characters skipped: too long. ",
               entry.size());
      continue;
    }
    std::string folder = ProgramFolderOf(entry);
    WriteLog(kLogGreen, "INFO", "brel1 %s ----- %s", entry.c_str(), folder.c_str());
    // Runs before each entry's passes, so its waits add to the time before the program starts.
    StartMonitor(entity, timing);
    for (int pass = 0; pass < 10; ++pass) {
      Sleep(timing.passMs);
      if (FileExists(entry)) {
        int result = StartProcessAsConsoleUser(entry, folder);
        WriteLog(kLogGreen, "INFO", "start target process [%s] cmd:%s. result %d-%u", entry.c_str(),
                 entry.c_str(), result, platform::GetLastError());
        return 0;
      }
      WriteLog(kLogGreen, "INFO", "can not find game file brel : %s. ", folder.c_str());
    }
  }
  return 0;
}

int Repair(const AppModeState& state, const std::string& mode) {
  std::string description = state.Description();
  WriteLog(kLogGreen, "INFO", "reapir mode:[%s], appcode %s. ", mode.c_str(), description.c_str());
  AppModeEntity entity;
  ReadAppDescription(description, &entity);
  // Start mode "0" is handled as the desktop mode; every other value, empty included, is handled
  // as the no-desktop mode.
  if (entity.start_mode == "0") {
    WriteLog(kLogGreen, "INFO", "repair at desktop app mode. ");
    return RepairDesktopMode(description);
  }
  WriteLog(kLogGreen, "INFO", "repair at no desktop app mode. ");
  return RestartApp(description);
}

int RepairDesktopMode(const std::string& /*description*/) {
  WriteLog(kLogGreen, "INFO", "start desktop mode repair. ");
  std::ifstream in(GetModuleDirA() + "repair.cfg", std::ios::binary);
  std::vector<std::string> names;
  std::string line;
  while (std::getline(in, line)) {
    // Lines longer than 1023 characters are cut; a trailing '\r' from a CRLF file is stripped
    // next.
    if (line.size() > 1023)
      line.resize(1023);
    size_t end = line.find_first_of("\r\n");
    if (end != std::string::npos)
      line.resize(end);
    if (line.empty())
      continue;
    if (line.rfind("---", 0) == 0) {
      printf("find notes:%s \n", line.c_str());
      continue;
    }
    names.push_back(line);
  }
  // A missing repair.cfg yields no names; the result is 0 either way.
  for (const std::string& name : names)
    KillProcessByName(name);
  return 0;
}

int RestartApp(const std::string& description) {
  AppModeEntity entity;
  ReadAppDescription(description, &entity);
  for (const std::string& name : SplitString(entity.process_name, ";")) {
    KillProcessByName(name);
    WriteLog(kLogGreen, "INFO", "terminate process:%s. ", name.c_str());
  }
  for (const std::string& entry : SplitString(entity.g_path, ";")) {
    // The first entry that is too long or fails to start returns -1 and leaves later entries
    // unstarted, after all named processes were already killed.
    if (entry.size() > kMaxAppPath ||
        StartProcessAsConsoleUser(entry, ProgramFolderOf(entry)) != 0) {
      WriteLog(kLogGreen, "INFO", "restart target process [%s]failed -%u. ", entry.c_str(),
               platform::GetLastError());
      return -1;
    }
    WriteLog(kLogGreen, "INFO", "restart target process [%s]success. ", entry.c_str());
  }
  return 0;
}

}  // namespace Sarvon
