// UpDate as a program: staging into the user's folder, starting the staged copy and the notices,
// with a stand-in RenewPanel.exe that records how it was started. Each test has a machine of its
// own (platform root), a home folder of its own and an install folder holding copies of UpDate
// and the stand-in.
#include "updater/launcher/UpdateLauncher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/DebugOutput.h"
#include "platform/NamedEvent.h"
#include "platform/NamedMutex.h"
#include "platform/PlatformRoot.h"
#include "platform/Process.h"
#include "platform/ProcessList.h"
#include "platform/ProgramFolder.h"
#include "platform/TextConversion.h"
#include "tests/support/FileText.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"
#include "updater/core/UserScopedName.h"

// The process's environment list, which StartUpdate copies into the child's environment after
// removing the variables it sets itself.
extern char** environ;

namespace updater {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileText;

// One record of the stand-in: its working folder and arguments.
struct Call {
  std::string folder;
  std::vector<std::string> arguments;
};

// Parses calls.log into records. A record opens with its folder line and collects each following
// non-empty line as an argument, dropping the two-character "> " prefix. It closes at an empty
// line. An empty argument is still written as "> ", so only a record's own end line is empty. A
// last record without its end line is left out, and an empty log gives no calls.
std::vector<Call> ReadCalls(const std::string& log) {
  std::vector<Call> calls;
  std::istringstream in(ReadFileText(log));
  std::string line;
  Call call;
  // Tells whether a folder line has been read and the record still waits for its end.
  bool open = false;
  while (std::getline(in, line)) {
    if (!open) {
      call = Call{line, {}};
      open = true;
    } else if (line.empty()) {
      calls.push_back(call);
      open = false;
    } else {
      call.arguments.push_back(line.substr(2));  // after "> "
    }
  }
  return calls;
}

class UpdateLauncherTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    root_ = folder_.path() + "/machine";
    install_ = folder_.path() + "/install";
    home_ = folder_.path() + "/home";
    cwd_ = folder_.path() + "/caller";
    for (const std::string& f : {root_, install_, home_, cwd_})
      fs::create_directories(f);
    // The folder the tests expect UpDate to stage into. It sits under the HOME that StartUpdate
    // passes, with XDG_DATA_HOME removed from the child's environment.
    working_ = home_ + "/.local/share/TolvaneUpdaterV2/Current";
    const std::string built = platform::ProgramFolder();
    fs::copy_file(built + "../bin/UpDate.exe", install_ + "/UpDate.exe");
    fs::copy_file(built + "StubRenewPanel.exe", install_ + "/RenewPanel.exe");
    machine_.emplace(platform::kPlatformRootVariable, root_);
    // A debugger listens: every process of this machine appends its debugger output here.
    std::ofstream(platform::DebugOutputListenerFile()).flush();
  }
  void TearDown() override {
    if (auto quit = platform::NamedEvent::Create("Global\\TolvaneStubPanelQuit", true, false))
      quit->Set();
    machine_.reset();
  }

  // Starts the installed UpDate.exe from the caller's folder.
  std::unique_ptr<platform::Process> StartUpdate(const std::vector<std::string>& arguments,
                                                 const std::string& stubMode) {
    platform::ProcessStartInfo info;
    info.program = install_ + "/UpDate.exe";
    info.arguments = arguments;
    info.workingFolder = cwd_;
    // The child gets exactly the list built below. HOME and XDG_DATA_HOME are filtered out so that
    // the pushed HOME is the only one.
    info.replaceEnvironment = true;
    for (char** entry = environ; *entry; ++entry) {
      const std::string text = *entry;
      if (text.rfind("HOME=", 0) != 0 && text.rfind("XDG_DATA_HOME=", 0) != 0)
        info.environment.push_back(text);
    }
    info.environment.push_back("HOME=" + home_);
    info.environment.push_back("TOLVANE_STUB_PANEL=" + stubMode);
    auto process = platform::Process::Start(info);
    EXPECT_NE(process, nullptr);
    return process;
  }

  // 999 means no exit code: there was no process, or the wait did not end within 30 s.
  static uint32_t ExitCodeOf(platform::Process* process) {
    if (!process || process->Wait(30000) != platform::kWaitObject0)
      return 999;
    // Starts at 999 too, so a GetExitCode that leaves it untouched also reads as 999.
    uint32_t code = 999;
    process->GetExitCode(&code);
    return code;
  }

  uint32_t RunUpdate(const std::vector<std::string>& arguments, const std::string& stubMode) {
    return ExitCodeOf(StartUpdate(arguments, stubMode).get());
  }

  // The notices that UpDate showed through the installed RenewPanel.
  std::vector<std::string> NoticesShown() {
    // Only the installed RenewPanel writes the install folder's log. Each record must be a notice
    // run from the install folder with three arguments, and the third one, the text, is collected.
    std::vector<std::string> notices;
    for (const Call& call : ReadCalls(install_ + "/calls.log")) {
      EXPECT_EQ(call.folder, install_);
      EXPECT_EQ(call.arguments.size(), 3u);
      EXPECT_EQ(call.arguments.at(0), "--notice");
      EXPECT_EQ(call.arguments.at(1), "Tolvane Updater");
      notices.push_back(call.arguments.at(2));
    }
    return notices;
  }

  std::string DebugOutput() { return ReadFileText(platform::DebugOutputListenerFile()); }

  // The notice window is started without waiting: its record may come a moment later.
  std::vector<std::string> WaitForNotices(size_t count) {
    // Waits until at least count notices are recorded, then reads the log again for the result. On
    // a timeout it returns what is there, and the caller's equality check fails.
    testing_support::WaitUntil([&] { return NoticesShown().size() >= count; }, 5000, 10);
    return NoticesShown();
  }

  testing_support::TempFolder folder_{"tolvane-update-"};
  std::string root_, install_, home_, cwd_, working_;
  std::optional<testing_support::ScopedEnvironmentVariable> machine_;  // names root_
};

TEST_F(UpdateLauncherTest, StagesTheCopyAndStartsItWithTheArgumentsPassedOn) {
  std::ofstream(cwd_ + "/info.json") << "{}";
  // The arguments include an empty one, one with spaces and a trailing backslash, one with quotes,
  // and a final "-i" with no value. Each must reach the staged copy unchanged.
  const std::vector<std::string> arguments = {"info.json",    "-i", "info.json",  "-m", "manual",
                                              "C:\\My Dir\\", "",   "say \"hi\"", "-i"};
  EXPECT_EQ(RunUpdate(arguments, "ready"), 0u);

  EXPECT_TRUE(fs::is_regular_file(working_ + "/RenewPanel.exe"));
  const std::vector<Call> calls = ReadCalls(working_ + "/calls.log");
  ASSERT_EQ(calls.size(), 1u) << ReadFileText(working_ + "/calls.log");
  EXPECT_EQ(calls[0].folder, working_);
  std::vector<std::string> expected = arguments;
  expected[2] = cwd_ + "/info.json";  // only the value after "-i" is made absolute
  EXPECT_EQ(calls[0].arguments, expected);
  // A clean run shows no notice and writes no debugger output.
  EXPECT_TRUE(NoticesShown().empty());
  EXPECT_EQ(DebugOutput(), "");
}

TEST_F(UpdateLauncherTest, AnotherUpdaterOfTheUserRunningIsReportedAndNothingStaged) {
  // Holding the user's UI mutex here makes UpDate find a running updater.
  const auto ui = platform::NamedMutex::Create(platform::WideToUtf8(userScopedName(L"UI")), false);
  ASSERT_NE(ui, nullptr);
  // Exit code 0 even so, and nothing is staged.
  EXPECT_EQ(RunUpdate({"-i", "info.json"}, "ready"), 0u);
  EXPECT_FALSE(fs::exists(working_ + "/RenewPanel.exe"));
  EXPECT_EQ(WaitForNotices(1), std::vector<std::string>{"The updater is already running."});
  // The debugger line is checked from its tab onward; whatever precedes the tab is not compared.
  EXPECT_NE(DebugOutput().find("\tTolvane Updater: The updater is already running.\n"),
            std::string::npos);
}

// The second run waits for the first one's staging, then finds its window up.
TEST_F(UpdateLauncherTest, TwoRunsTogetherStartOneUpdater) {
  // Both runs start before either is waited on, so they overlap.
  auto first = StartUpdate({"-i", "info.json"}, "ready");
  auto second = StartUpdate({"-i", "info.json"}, "ready");
  EXPECT_EQ(ExitCodeOf(first.get()), 0u);
  EXPECT_EQ(ExitCodeOf(second.get()), 0u);
  // The working folder's log holds one start, so only one run launched the staged copy.
  EXPECT_EQ(ReadCalls(working_ + "/calls.log").size(), 1u);
  EXPECT_EQ(WaitForNotices(1), std::vector<std::string>{"The updater is already running."});
}

TEST_F(UpdateLauncherTest, StagedUpdaterEndingBeforeItIsReadyIsAnError) {
  EXPECT_EQ(RunUpdate({"-i", "info.json"}, "exit3"), 1u);
  EXPECT_EQ(WaitForNotices(1),
            std::vector<std::string>{"Renew Panel exited before it became ready (exit code 3)."});
}

// With --ready-event the caller watches its own event: errors go to the debugger output only.
TEST_F(UpdateLauncherTest, UnusableSourceFileIsReportedOnlyToTheDebuggerWithReadyEvent) {
  // The installed RenewPanel becomes a link, which is never staged (but can show notices).
  fs::rename(install_ + "/RenewPanel.exe", install_ + "/RenewPanel.real");
  // The link points to a usable file, yet the source is still refused.
  fs::create_symlink(install_ + "/RenewPanel.real", install_ + "/RenewPanel.exe");
  const std::string text = "Missing or unusable updater file: " + install_ + "/RenewPanel.exe";

  // With --ready-event the error goes only to the debugger output. Because WaitForNotices(1)
  // equals exactly one text after both runs, it also proves the first run showed no notice.
  EXPECT_EQ(RunUpdate({"--ready-event", "Local\\Ready", "-i", "info.json"}, "ready"), 1u);
  EXPECT_NE(DebugOutput().find("\tTolvane Updater: " + text + "\n"), std::string::npos);
  EXPECT_EQ(RunUpdate({"-i", "info.json"}, "ready"), 1u);
  EXPECT_EQ(WaitForNotices(1), std::vector<std::string>{text});
}

// The real RenewPanel staged by UpDate: it reads the -i file through its absolute path, takes the
// user's UI mutex and sets the caller's ready event once its window shows.
TEST_F(UpdateLauncherTest, StagedRenewPanelComesUpWithItsWindow) {
  fs::copy_file(platform::ProgramFolder() + "../bin/RenewPanel.exe", install_ + "/RenewPanel.exe",
                fs::copy_options::overwrite_existing);
  // The hash value has the 64-character length of a SHA-256 hex string.
  std::ofstream(cwd_ + "/info.json")
      << "{\"app_path\": \"" << install_ << "/UpDate.exe\", \"new_version\": \"2.0.2\", "
      << "\"installer_url\": \"https://localhost/setup.exe\", \"installer_sha256\": \""
      << std::string(64, 'A') << "\", \"installer_size\": 1000}";
  const auto ready = platform::NamedEvent::Create("Local\\TolvaneTestReady", true, false);
  ASSERT_NE(ready, nullptr);
  // Set in this process, which StartUpdate copies into the child's environment; it is unset at the
  // end.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);

  EXPECT_EQ(RunUpdate({"-i", "info.json", "--ready-event", "Local\\TolvaneTestReady"}, ""), 0u);
  EXPECT_EQ(ready->Wait(30000), platform::kWaitObject0);
  // Open succeeding shows that the staged window still holds the user's UI mutex.
  EXPECT_NE(platform::NamedMutex::Open(platform::WideToUtf8(userScopedName(L"UI"))), nullptr);
  EXPECT_EQ(DebugOutput(), "") << "no error on the way";

  // The window runs on; this test ends it.
  std::vector<platform::ProcessEntry> processes;
  ASSERT_TRUE(platform::ListProcesses(&processes));
  int ended = 0;
  for (const platform::ProcessEntry& entry : processes) {
    // Matched by the full image path, so only the copy staged in working_ is ended.
    if (entry.imagePath == working_ + "/RenewPanel.exe") {
      if (auto panel = platform::Process::Open(entry.pid))
        ended += panel->Terminate(1) ? 1 : 0;
    }
  }
  // Exactly one staged window was running and was ended.
  EXPECT_EQ(ended, 1);
  unsetenv("QT_QPA_PLATFORM");
}

// Cases cover backslash and slash separators, and a bare name or empty path giving ".". The mixed
// case "a/b\c" splits at its last separator, giving "a/b".
TEST(UpdateLauncherHelpersTest, ParentPathAndFullPath) {
  struct Case {
    const char* path;
    const char* parent;
  };
  for (const Case& c :
       {Case{"C:\\Work\\UpDate.exe", "C:\\Work"}, Case{"/opt/t/UpDate.exe", "/opt/t"},
        Case{"UpDate.exe", "."}, Case{"", "."}, Case{"a/b\\c", "a/b"}}) {
    EXPECT_EQ(parentPath(c.path), c.parent) << c.path;
  }
  const std::string cwd = fs::current_path().string();
  // Relative names resolve against the current folder, with "." and ".." parts removed.
  EXPECT_EQ(fullPathName("info.json"), cwd + "/info.json");
  EXPECT_EQ(fullPathName("./x/../info.json"), cwd + "/info.json");
  EXPECT_EQ(fullPathName("/abs/info.json"), "/abs/info.json");
  // A name of 40000 characters gives an empty result.
  EXPECT_EQ(fullPathName(std::string(40000, 'a')), "");
  // The value is above the largest signed 32-bit number, so it must be printed as unsigned.
  EXPECT_EQ(decimalText(3221225477u), "3221225477");
}

// The relative name may use either separator, and missing target folders are created. A missing
// name, a folder or a link is refused with one message that names the source path joined with a
// slash.
TEST(UpdateLauncherHelpersTest, CopyCreatesSubFoldersAndRefusesWhatIsNoFile) {
  testing_support::TempFolder folder("tolvane-copy-");
  const std::string source = folder.path() + "/source";
  const std::string target = folder.path() + "/a/b/target";
  fs::create_directories(source + "/platforms");
  std::ofstream(source + "/platforms/plugin.dll") << "plugin";
  fs::create_directories(source + "/folder.dll");
  fs::create_symlink(source + "/platforms/plugin.dll", source + "/link.dll");

  std::string error;
  ASSERT_TRUE(copyUpdaterFile(source, target, "platforms\\plugin.dll", &error)) << error;
  EXPECT_EQ(ReadFileText(target + "/platforms/plugin.dll"), "plugin");
  // The source changes after the first copy, so the second copy must overwrite the target.
  std::ofstream(source + "/platforms/plugin.dll") << "newer";
  ASSERT_TRUE(copyUpdaterFile(source, target, "platforms/plugin.dll", &error));
  EXPECT_EQ(ReadFileText(target + "/platforms/plugin.dll"), "newer") << "an older copy is replaced";

  for (const char* name : {"missing.dll", "folder.dll", "link.dll"}) {
    EXPECT_FALSE(copyUpdaterFile(source, target, name, &error)) << name;
    EXPECT_EQ(error, "Missing or unusable updater file: " + source + "/" + name);
  }
  // A file where the target's folder belongs.
  std::ofstream(folder.path() + "/blocked") << "";
  // The target root is a regular file, so its subfolders cannot be created. The message names the
  // source file and starts a Windows error text.
  EXPECT_FALSE(copyUpdaterFile(source, folder.path() + "/blocked", "platforms/plugin.dll", &error));
  EXPECT_EQ(
      error.rfind(
          "Could not copy updater file: " + source + "/platforms/plugin.dll (Windows error ", 0),
      0u)
      << error;
}

}  // namespace
}  // namespace updater
