/*
 * Stages and starts a private per-user copy of the updater window. Run takes the per-user "Stage"
 * mutex for up to 10 s, then Stage copies stagedUpdaterFiles() from the running program's folder
 * into TolvaneUpdaterV2/Current under the local application-data folder. It then starts the copied
 * RenewPanel.exe there with the launcher's arguments and polls for the "UI" mutex until the window
 * is up, failing if the panel exits first. The free path, folder and copy helpers are the steps
 * Stage combines, in that order.
 */
#include "updater/launcher/UpdateLauncher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>

#include "platform/CommandLine.h"
#include "platform/DebugOutput.h"
#include "platform/KnownFolder.h"
#include "platform/LastError.h"
#include "platform/NamedMutex.h"
#include "platform/Process.h"
#include "platform/TextConversion.h"
#include "platform/WaitResult.h"
#include "updater/core/UserScopedName.h"

namespace updater {
namespace {

constexpr uint32_t kStageWaitMs = 10000;
// 100 rounds of 50 ms: about 5 s of waiting for the window before Stage returns anyway.
constexpr int kReadyRounds = 100;
constexpr auto kReadyRoundTime = std::chrono::milliseconds(50);
// kMaxPath is the first buffer size and the length limit for the notice path. kLongestPath bounds
// both the buffer growth and fullPathName's result.
constexpr size_t kMaxPath = 260;
constexpr size_t kLongestPath = 32767;

enum class PathResult { kOk, kNone, kTooLong };

// The running program's path, read into a buffer that starts at 260 characters and doubles
// while the name fills it, as the system's module-name call is used.
PathResult ProgramPath(std::string* path) {
  // Sizes tried are 260, 520, 1040, 2080, 4160, 8320 and 16640. After 16640 the next doubling,
  // 33280, exceeds 32768, so the result is kTooLong.
  for (size_t size = kMaxPath;; size *= 2) {
    std::string buffer(size, '\0');
    // readlink writes no terminating zero and returns how many bytes it wrote. A length equal to
    // the buffer size may mean the path was cut, so only a shorter length is accepted.
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0)
      return PathResult::kNone;
    if (static_cast<size_t>(length) < size) {
      buffer.resize(static_cast<size_t>(length));
      *path = buffer;
      return PathResult::kOk;
    }
    if (size * 2 > kLongestPath + 1)
      return PathResult::kTooLong;
  }
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder + "/" + name;
}

// The arguments of a command line built from a program path and its arguments by the system's
// quoting rule, split back the way the started program's runtime splits it.
std::vector<std::string> QuotedRoundTrip(const std::string& program,
                                         const std::vector<std::string>& arguments) {
  // Building the line and splitting it again gives the arguments exactly as the started program
  // would see them, so the two can be compared directly.
  std::string line = platform::QuoteArgument(program);
  for (const std::string& argument : arguments)
    line += " " + platform::QuoteArgument(argument);
  return platform::SplitCommandLine(line);
}

std::unique_ptr<platform::Process> StartProgram(const std::vector<std::string>& commandLine,
                                                const std::string& folder) {
  platform::ProcessStartInfo info;
  // The first element is the program. QuotedRoundTrip always yields at least that element, since
  // the program is quoted first.
  info.program = commandLine.front();
  info.arguments.assign(commandLine.begin() + 1, commandLine.end());
  info.workingFolder = folder;
  return platform::Process::Start(info);
}

}  // namespace

const std::vector<std::string>& stagedUpdaterFiles() {
#ifdef _WIN32
  static const std::vector<std::string> files = {
      "RenewPanel.exe", "Qt5Core.dll",           "Qt5Gui.dll",         "Qt5Network.dll",
      "Qt5Widgets.dll", "libcrypto-1_1-x64.dll", "libssl-1_1-x64.dll", "msvcp140.dll",
      "msvcp140_1.dll", "vcruntime140.dll",      "vcruntime140_1.dll", "libEGL.dll",
      "libGLESv2.dll",  "d3dcompiler_47.dll",    "opengl32sw.dll",     "platforms\\qwindows.dll"};
#else
  static const std::vector<std::string> files = {"RenewPanel.exe"};
#endif
  return files;
}

std::string parentPath(const std::string& path) {
  // Both separators are accepted because staged names such as "platforms\\qwindows.dll" use '\'.
  // For example, "/a/b" gives "/a", and "/x" gives an empty text.
  const size_t slash = path.find_last_of("\\/");
  if (path.empty() || slash == std::string::npos)
    return ".";
  return path.substr(0, slash);
}

bool createDirectoryTree(const std::string& path) {
  struct stat info;
  // Mode 0700 keeps the folders private to the user. An existing path counts as success only when
  // stat shows it is a folder.
  if (mkdir(path.c_str(), 0700) == 0 ||
      (errno == EEXIST && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
    return true;
  }
  // Only a missing parent (ENOENT) is worth retrying. Any other errno is recorded as the last
  // error and returned as failure.
  if (errno != ENOENT) {
    platform::SetLastError(platform::ErrorFromErrno(errno));
    return false;
  }
  const std::string parent = parentPath(path);
  // Recursion stops at the root, at ".", or at an empty parent, which "/x" produces.
  if (parent == path || parent == "." || parent.empty() || !createDirectoryTree(parent))
    return false;
  // After the parents exist, EEXIST is also accepted, in case the folder appeared between the two
  // mkdir calls.
  if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)
    return true;
  platform::SetLastError(platform::ErrorFromErrno(errno));
  return false;
}

bool copyUpdaterFile(const std::string& sourceFolder,
                     const std::string& targetFolder,
                     const std::string& name,
                     std::string* error) {
  std::string relative = name;
  // Names with '\' become sub-paths: "platforms\\qwindows.dll" is copied to
  // platforms/qwindows.dll, with platforms created first.
  std::replace(relative.begin(), relative.end(), '\\', '/');
  const std::string source = Join(sourceFolder, relative);
  struct stat info;
  // lstat, not stat, so a link is seen as a link and refused rather than followed.
  if (lstat(source.c_str(), &info) != 0 || S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode)) {
    *error = "Missing or unusable updater file: " + source;
    return false;
  }
  const std::string target = Join(targetFolder, relative);
  uint32_t code = 0;
  if (!createDirectoryTree(parentPath(target))) {
    code = platform::GetLastError();
  } else {
    // A link left at the target is replaced, never written through.
    std::error_code failure;
    std::filesystem::remove(target, failure);
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing,
                               failure);
    // The same error_code receives the failures of both remove and copy_file. remove of an absent
    // target reports no error, so only real failures reach here.
    if (failure)
      code = platform::ErrorFromErrno(failure.value());
  }
  if (code != 0) {
    *error =
        "Could not copy updater file: " + source + " (Windows error " + decimalText(code) + ")";
    return false;
  }
  return true;
}

bool stageUpdater(const std::string& sourceFolder,
                  const std::string& workingFolder,
                  std::string* error) {
  if (!createDirectoryTree(workingFolder)) {
    *error = "Could not create updater directory: " + workingFolder + " (Windows error " +
             decimalText(platform::GetLastError()) + ")";
    return false;
  }
  // Files are copied in list order, and the first failure stops the loop with its error text
  // already set.
  for (const std::string& name : stagedUpdaterFiles()) {
    if (!copyUpdaterFile(sourceFolder, workingFolder, name, error))
      return false;
  }
  return true;
}

std::string fullPathName(const std::string& path) {
  std::error_code failure;
  // absolute() resolves a relative path against the current folder. Reading that folder is the
  // step that can fail.
  const std::filesystem::path absolute = std::filesystem::absolute(path, failure);
  if (failure)
    return std::string();
  std::string text = absolute.lexically_normal().string();
  // lexically_normal turns "/cwd/." into "/cwd/". The trailing '/' is dropped unless the input
  // itself ended with one, so "." gives "/cwd".
  if (text.size() > 1 && text.back() == '/' && !path.empty() && path.back() != '/')
    text.pop_back();
  return text.size() > kLongestPath ? std::string() : text;
}

std::string decimalText(uint32_t value) {
  return std::to_string(value);
}

UpdateLauncher::UpdateLauncher(std::vector<std::string> arguments)
    : arguments_(std::move(arguments)) {}

void UpdateLauncher::ShowLauncherNotice(const std::string& message) {
  platform::OutputDebugText("Tolvane Updater: " + message + "\n");
  // With "--ready-event" the notice goes only to the debugger output.
  if (std::find(arguments_.begin(), arguments_.end(), "--ready-event") != arguments_.end())
    return;  // the caller watches its own event and reports for itself
  std::string self;
  // The notice is also skipped when the program's path is 260 characters or longer.
  if (ProgramPath(&self) != PathResult::kOk || self.size() >= kMaxPath)
    return;
  const std::string folder = parentPath(self);
  const std::string panel = Join(folder, "RenewPanel.exe");
  struct stat info;
  // Only a regular file named RenewPanel.exe beside the running program is started as the notice
  // window.
  if (stat(panel.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return;
  // Not waited for: the notice stays up on its own.
  StartProgram(QuotedRoundTrip(panel, {"--notice", "Tolvane Updater", message}), folder);
}

int UpdateLauncher::Fail(const std::string& message) {
  ShowLauncherNotice(message);
  return 1;
}

int UpdateLauncher::Run() {
  const std::string stageName = platform::WideToUtf8(userScopedName(L"Stage"));
  const std::string uiName = platform::WideToUtf8(userScopedName(L"UI"));
  if (stageName.empty() || uiName.empty())
    return Fail("Could not identify the current Windows user.");

  // Creation failure and a failed wait are reported separately: one means the mutex could not be
  // made, the other that another update holds it.
  const auto stageMutex = platform::NamedMutex::Create(stageName, false);
  if (!stageMutex)
    return Fail("Could not lock the updater working directory.");
  const uint32_t waited = stageMutex->Wait(kStageWaitMs);
  // An abandoned wait still grants the mutex, since its former holder ended without releasing it.
  // Only a timeout or a failed wait stops the run here.
  if (waited != platform::kWaitObject0 && waited != platform::kWaitAbandoned)
    return Fail("The updater working directory is in use. Please try again later.");
  // Stage's result is kept so the mutex is released on every path Stage can take, success or
  // failure.
  const int result = Stage(uiName);
  stageMutex->Release();
  return result;
}

int UpdateLauncher::Stage(const std::string& uiName) {
  // An existing "UI" mutex means a staged window already runs. The user is told, and the run
  // counts as a success with exit code 0.
  if (platform::NamedMutex::Open(uiName)) {
    ShowLauncherNotice("The updater is already running.");
    return 0;
  }
  std::string self;
  switch (ProgramPath(&self)) {
    case PathResult::kNone:
      return Fail("Could not locate the updater.");
    case PathResult::kTooLong:
      return Fail("The updater path is too long.");
    case PathResult::kOk:
      break;
  }
  const std::string sourceFolder = parentPath(self);

  // The platform's known-folder lookup is tried first, and the LOCALAPPDATA variable only when
  // that returns nothing.
  std::string dataFolder = platform::LocalAppDataFolder();
  if (dataFolder.empty()) {
    const char* variable = std::getenv("LOCALAPPDATA");
    dataFolder = variable ? variable : "";
  }
  if (dataFolder.empty())
    return Fail("Could not locate the user data directory.");
  const std::string workingFolder = dataFolder + "/TolvaneUpdaterV2/Current";

  std::string error;
  if (!stageUpdater(sourceFolder, workingFolder, &error))
    return Fail(error);

  std::vector<std::string> arguments;
  for (size_t i = 0; i < arguments_.size(); ++i) {
    // The value after "-i" is made absolute here because the panel starts with workingFolder as
    // its current folder, where a relative path would point elsewhere.
    if (i > 0 && arguments_[i - 1] == "-i") {
      const std::string absolute = fullPathName(arguments_[i]);
      // A value that cannot be resolved stops the run before anything is started.
      if (absolute.empty())
        return Fail("Could not resolve the update information file path.");
      arguments.push_back(absolute);
    } else {
      arguments.push_back(arguments_[i]);
    }
  }
  const auto panel = StartProgram(QuotedRoundTrip(Join(workingFolder, "RenewPanel.exe"), arguments),
                                  workingFolder);
  if (!panel) {
    return Fail("Could not start the staged updater (Windows error " +
                decimalText(platform::GetLastError()) + ").");
  }

  // Each round checks for the window's mutex before checking whether the process has ended, so a
  // panel that became ready and then exited still counts as ready.
  for (int round = 0; round < kReadyRounds; ++round) {
    if (platform::NamedMutex::Open(uiName))
      return 0;
    // Wait(0) only polls: it reports the process as ended without blocking.
    if (panel->Wait(0) == platform::kWaitObject0) {
      uint32_t code = 0;
      panel->GetExitCode(&code);
      return Fail("Renew Panel exited before it became ready (exit code " + decimalText(code) +
                  ").");
    }
    std::this_thread::sleep_for(kReadyRoundTime);
  }
  // After about 5 s without the mutex or an exit, the run returns 0 and the panel process is left
  // running.
  return 0;  // still starting: it keeps running on its own
}

}  // namespace updater
