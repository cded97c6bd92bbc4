// App mode: the application description a client sends, and launches of a real program as the
// designated application. Launches read and write Server.ini next to the program and keep
// process-wide state, so each case runs in a machine of its own (program folder, platform root).
#include "server/core/ZMarlAppMode.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/Base64.h"
#include "common/Log.h"
#include "platform/AccessToken.h"
#include "platform/Desktop.h"
#include "platform/ProcessList.h"
#include "platform/Registry.h"
#include "tests/support/FileText.h"
#include "tests/support/IsolatedRun.h"
#include "tests/support/Wait.h"

namespace Sarvon {
namespace {

namespace fs = std::filesystem;
using testing_support::IsolatedFolder;
using testing_support::ReadFileText;
using testing_support::WaitUntil;

// Longest wait, in milliseconds, for any poll of program starts or log lines; the polls below
// check every 10 ms.
constexpr int kWaitMs = 10000;

// StartAppCode takes the description as base64 of its JSON text, so each test description goes
// through this before launch.
std::string Base64(const std::string& bytes) {
  return Sarvon::Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Bytewise ASCII upper case. The cast to unsigned char keeps toupper defined for bytes above 127.
// The repair case writes the image name in upper case and still expects that process ended.
std::string Upper(std::string text) {
  for (char& c : text)
    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(AppDescription, ReadsTheEightTextsAndRefusesWhatIsNoDescription) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    std::string path;
    std::string mode;
  };
  const std::vector<Case> cases = {
      {"valid", R"({"g_path":"C:\\a.exe;D:\\b.exe","start_mode":"0","other":[1,{"x":2}]})", true,
       "C:\\a.exe;D:\\b.exe", "0"},
      {"empty text", "", true, "", ""},
      {"keys compare exactly", R"({"G_PATH":"x","start_mode":"1"})", true, "", "1"},
      {"not an object", R"(["g_path","x"])", false, "", ""},
      {"not JSON", "g_path=x", false, "", ""},
      {"number for a text", R"({"g_path":12,"start_mode":"0"})", false, "", ""},
      {"object for a text", R"({"start_mode":{"a":"0"}})", false, "", ""},
      {"nested too deeply",
       R"({"g_path":"x","d":)" + std::string(40, '[') + std::string(40, ']') + "}", false, "", ""},
  };
  // Every case starts with g_name filled, so each one also checks that a read, refused or not,
  // clears the fields its text does not hold.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppModeEntity entity;
    entity.g_name = "left over";
    EXPECT_EQ(c.ok, ReadAppDescription(c.text, &entity));
    EXPECT_EQ(c.path, entity.g_path);
    EXPECT_EQ(c.mode, entity.start_mode);
    EXPECT_EQ("", entity.g_name);
  }
  // ToString writes all eight fields in a fixed order, empty ones included, and escapes the quote
  // inside a value.
  AppModeEntity written;
  written.g_path = "p";
  written.server_background_pic = "w\"x";
  EXPECT_EQ(
      R"({"g_mark":"","g_name":"","g_path":"p","process_name":"","g_picurl":"","start_mode":"",)"
      R"("title_color":"","server_background_pic":"w\"x"})",
      written.ToString());
}

// The folder is everything up to and including the last separator; a drive-relative name keeps
// only the drive, and a bare name gives an empty folder.
TEST(AppModeFolders, ProgramFolderKeepsDriveAndDirectory) {
  EXPECT_EQ("C:\\games\\", ProgramFolderOf("C:\\games\\x.exe"));
  EXPECT_EQ("/opt/app/", ProgramFolderOf("/opt/app/run"));
  EXPECT_EQ("C:", ProgramFolderOf("C:x.exe"));
  EXPECT_EQ("", ProgramFolderOf("x.exe"));
}

// A machine with the designated application installed in app/ and a wallpaper.
class AppModeTest : public testing::Test {
 protected:
  void SetUpMachine() {
    dir_ = IsolatedFolder();
    fs::create_directories(dir_ / "log");
    fs::create_directories(dir_ / "app");
    fs::create_directories(dir_ / "bkg");
    // The image name is this machine's own: tests running at the same time must not see each
    // other's application running.
    name_ = "Target-" + dir_.filename().string() + ".exe";
    fs::copy_file(TOLVANE_APP_MODE_TARGET, dir_ / "app" / name_);
    std::ofstream(dir_ / "bkg/wall.png") << "picture";
    InitLog();
    // Short waits keep the launch thread's passes over missing files well inside kWaitMs.
    timing_.passMs = 5;
    timing_.missMs = 1;
    timing_.explorerHidePasses = 3;
    // The shell path names a file that does not exist, so a no-desktop launch logs the shell start
    // but no real shell runs.
    timing_.shellPath = (dir_ / "shell/explorer.exe").string();  // no shell here
  }

  // `paths` is the semicolon-separated list the launch tries in order; `picture` is a file name
  // under bkg/.
  std::string Description(const std::string& mode,
                          const std::string& paths,
                          const std::string& picture = "wall.png") {
    return Base64(R"({"g_path":")" + paths + R"(","process_name":")" + name_ +
                  R"(","start_mode":")" + mode + R"(","server_background_pic":")" + picture +
                  R"("})");
  }

  // This machine's running copies of the application (other tests run theirs at the same time).
  std::vector<pid_t> Targets() {
    std::vector<pid_t> own;
    for (pid_t pid : platform::FindProcessesByImageName(name_, true)) {
      // The empty check matters: before SetUpMachine, dir_ is empty, and every path starts with
      // the empty string, so without it TearDown would kill other machines' copies.
      if (!dir_.empty() && platform::ProcessImagePath(pid).rfind(dir_.string(), 0) == 0)
        own.push_back(pid);
    }
    return own;
  }

  // Waits until `count` programs have started (their notes) and as many run.
  bool WaitForStarts(size_t count) {
    return WaitUntil(
        [&] {
          const std::string notes = ReadFileText(dir_ / "app/started.txt");
          const auto lines = static_cast<size_t>(std::count(notes.begin(), notes.end(), '\n'));
          // Each started copy adds a line to app/started.txt. Requiring exactly one running copy
          // means a restart is counted only after the old copy has gone.
          return lines >= count && Targets().size() == 1;
        },
        kWaitMs, 10);
  }

  // Waits for a log line.
  bool WaitForLog(const std::string& text) {
    return WaitUntil([&] { return ReadFileText(LogFilePath()).find(text) != std::string::npos; },
                     kWaitMs, 10);
  }

  void TearDown() override {
    // Kills this machine's copies so none outlive the test and disturb the next one.
    for (pid_t pid : Targets())
      kill(pid, SIGKILL);
  }

  fs::path dir_;
  std::string name_;
  AppModeTiming timing_;
};

TEST_F(AppModeTest, DesktopModeStartsTheFirstPathThatExistsOnceAndRepairRestartsIt) {
  ISOLATED_TEST();
  SetUpMachine();
  const std::string target = (dir_ / "app" / name_).string();
  AppModeState state(timing_);
  // The first path is missing, so the launch spends its passes on it before starting the second.
  StartAppCode(state, Description("0", (dir_ / "missing/Nope.exe").string() + ";" + target), 1);
  ASSERT_TRUE(WaitForStarts(1)) << ReadFileText(LogFilePath());
  ASSERT_TRUE(WaitForLog("start target process [" + target + "]"));
  EXPECT_EQ((dir_ / "bkg/wall.png").string(), platform::DesktopWallpaper());
  // The first launch records connected=1 in Server.ini. That record is what makes later
  // desktop-mode launches start nothing.
  EXPECT_NE(std::string::npos, ReadFileText(dir_ / "Server.ini").find("connected=1"));
  // The missing path had its passes first; the program ran in its own folder.
  EXPECT_NE(std::string::npos,
            ReadFileText(LogFilePath())
                .find("can not find game file brel : " + (dir_ / "missing/").string()));

  // Once per process in desktop mode.
  StartAppCode(state, Description("0", target), 1);
  // The second launch finds the application already started once and logs instead of starting it.
  ASSERT_TRUE(WaitForLog("not first connection and do not start process2. "));
  pid_t first = Targets().at(0);

  // Desktop repair ends what repair.cfg names, next to the program.
  std::ofstream(dir_ / "repair.cfg", std::ios::binary) << "--- the game\n"
                                                       << Upper(name_) << "\n\nnot-running.exe\r\n";
  // The stored description is in desktop mode (start_mode 0), so repair ends the processes listed
  // in repair.cfg. The file's heading line, blank line, CRLF ending and a name with no running
  // process must not stop the upper-cased image name from being ended.
  EXPECT_EQ(0, Repair(state, "1"));
  EXPECT_TRUE(Targets().empty());

  // The no-desktop repair restarts every path.
  state.Store(
      R"({"g_path":")" + target + R"(","process_name":")" + name_ + R"(","start_mode":"1"})", 1);
  // With start_mode 1 stored, the same repair call ends the application and starts its paths again
  // instead.
  EXPECT_EQ(0, Repair(state, "1"));
  ASSERT_TRUE(WaitForStarts(2));
  // A different process id shows the copy was ended and started anew, not left running.
  EXPECT_NE(first, Targets().at(0));
  state.Store(R"({"g_path":")" + (dir_ / "missing/Nope.exe").string() + ";" + target +
                  R"(","process_name":")" + name_ + R"(","start_mode":"1"})",
              1);
  EXPECT_EQ(-1, Repair(state, "1"));  // the first path cannot start: the second is not tried
  // The old copy was already ended before the failed start, so nothing runs.
  EXPECT_TRUE(Targets().empty());
}

TEST_F(AppModeTest, TwoLaunchesAtOnceStartOneProgram) {
  ISOLATED_TEST();
  SetUpMachine();
  AppModeState state(timing_);
  const std::string code = Description("0", (dir_ / "app" / name_).string());
  StartAppCode(state, code, 1);
  // Both launches race for the first-start rule; only one of them may start the program.
  StartAppCode(state, code, 1);
  ASSERT_TRUE(WaitForStarts(1));
  ASSERT_TRUE(WaitForLog("not first connection and do not start process2. "));
  EXPECT_EQ(1u, Targets().size());
}

TEST_F(AppModeTest, ConnectedInstallationStartsNothingInDesktopMode) {
  ISOLATED_TEST();
  SetUpMachine();
  std::ofstream(dir_ / "Server.ini") << "[serverinfo]\nconnected=1\n";
  // An installation already marked connected in Server.ini returns 0 in desktop mode without
  // trying the path. The null event is never touched there.
  EXPECT_EQ(0, StartGameThread(R"({"g_path":"x","start_mode":"0"})", 1, timing_, nullptr));
  EXPECT_NE(std::string::npos,
            ReadFileText(LogFilePath()).find("not first connection and do not start process1. "));
}

TEST_F(AppModeTest, NoDesktopModeHidesTheDesktopOnceAndStartsTheProgram) {
  ISOLATED_TEST();
  SetUpMachine();
  // The taskbar is set to shown first, so the later hidden state can only come from this launch.
  platform::SetTaskbarState("shown");
  // The state object is temporary; the shared event outlives it, as it does for real launch
  // threads.
  auto event = std::make_shared<AppModeState>(timing_)->noDesktopEvent();
  const std::string description = R"({"g_path":")" + (dir_ / "app" / name_).string() +
                                  R"(","process_name":")" + name_ + R"(","start_mode":"1"})";
  EXPECT_EQ(0, StartGameThread(description, 1, timing_, event));
  ASSERT_TRUE(WaitForStarts(1));
  EXPECT_TRUE(event->IsSet());
  auto token = platform::AccessToken::OpenProcessToken();
  auto key = platform::RegistryKey::Open(
      platform::RegistryHive::kUsers,
      token->userSid() + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer",
      platform::kKeyRead);
  ASSERT_TRUE(key);
  uint32_t type = 0;
  std::vector<uint8_t> data;
  ASSERT_TRUE(key->QueryValue("NoDesktop", &type, &data));
  EXPECT_EQ(platform::kRegDword, type);
  // NoDesktop is written as a DWORD of 1, whose four bytes read 1, 0, 0, 0.
  EXPECT_EQ((std::vector<uint8_t>{1, 0, 0, 0}), data);
  // The shell is restarted from the configured path even though no file is there.
  ASSERT_TRUE(WaitForLog("Start process " + timing_.shellPath));
  // The wait's own result is not checked; the expectation that follows reports the failure.
  WaitUntil([] { return platform::TaskbarState() == "hidden"; }, kWaitMs);
  EXPECT_EQ("hidden", platform::TaskbarState());

  // A program already running is not started again.
  EXPECT_EQ(0, StartGameThread(description, 1, timing_, event));
  // The second call sees the application running and starts no second copy.
  EXPECT_NE(std::string::npos,
            ReadFileText(LogFilePath()).find("target process is already running. "));
  EXPECT_EQ(1u, Targets().size());
}

TEST_F(AppModeTest, WallpaperMustBeAPlainFileOfTheBkgFolder) {
  ISOLATED_TEST();
  SetUpMachine();
  std::ofstream(dir_ / "outside.png") << "picture";
  // Each picture must name an existing file inside bkg/. A path out of the folder, the parent
  // name, an empty name and a missing file each end the launch with -1.
  for (const char* picture : {"../outside.png", "..", "", "missing.png"}) {
    SCOPED_TRACE(picture);
    EXPECT_EQ(-1, StartGameThread(std::string(R"({"start_mode":"1","server_background_pic":")") +
                                      picture + R"("})",
                                  1, timing_, nullptr));
    // Each refused picture also leaves the desktop wallpaper unset.
    EXPECT_EQ("", platform::DesktopWallpaper());
  }
  EXPECT_NE(std::string::npos,
            ReadFileText(LogFilePath()).find("can not find backgound pic in desktop app mode. "));
}

}  // namespace
}  // namespace Sarvon
