// RenewPanel.exe's console tools, run as the installer and scripts run them: one process per
// check, against a platform root of the test's own that MachineFixture.exe fills.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlatformRoot.h"
#include "platform/ServiceManager.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

namespace updater {
namespace {

using testing_support::ProgramResult;
using testing_support::RunProgram;

// SHA-256 of "installer bytes".
const char kDigest[] = "E34210A6DE4F653EDF588301431C3D69A633638CBF587345CC50A7FED9F38F4C";
// The identifier whose uninstall entry the installation probes look up under the current user's
// registry.
const char kAppId[] = "{3BD185FD-74DB-4935-98FF-857D90067B60}_is1";

class ConsoleToolsTest : public ::testing::Test {
 protected:
  // Child processes inherit this variable, so the panel and MachineFixture both work against the
  // temporary root. The files the tests write go into that same folder.
  void SetUp() override {
    ASSERT_TRUE(root_.ok());
    machine_.emplace(platform::kPlatformRootVariable, root_.path());
    folder_ = root_.path();
  }
  // Restores the variable before root_ removes the folder.
  void TearDown() override { machine_.reset(); }

  // Each check runs in a fresh process, as the installer and scripts run it.
  ProgramResult Panel(const std::vector<std::string>& arguments) {
    return RunProgram(RENEWPANEL_EXE, arguments);
  }

  // ASSERT_EQ inside a void helper returns from the helper only. After a failed fixture the test
  // records the failure and carries on.
  void Fixture(const std::vector<std::string>& arguments) {
    const ProgramResult r = RunProgram(MACHINE_FIXTURE_EXE, arguments);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  // Written in binary so the byte count is exact: "installer bytes" is 15 bytes, which matches
  // installer_size and the "15" in the verify cases.
  std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  testing_support::TempFolder root_{"renewpanel-"};
  std::optional<testing_support::ScopedEnvironmentVariable> machine_;
  std::string folder_;
};

TEST_F(ConsoleToolsTest, FileChecks) {
  const std::string installer = WriteFile("setup.exe", "installer bytes");
  // The trailing space in new_version checks that the version is echoed untrimmed.
  const std::string info =
      WriteFile("info.json", "{\"app_path\": \"" + installer +
                                 "\", \"new_version\": \"2.0.2 \", \"installer_url\": "
                                 "\"https://example.com/s.exe\", \"installer_sha256\": \"" +
                                 std::string(kDigest) + "\", \"installer_size\": 15}");
  // An empty object lacks every required field, which gives the full validation message.
  const std::string bad = WriteFile("bad.json", "{}");
  // The lowercase form of the digest checks that --verify-file compares hex digits regardless of
  // case.
  const std::string lower = [] {
    std::string d = kDigest;
    for (char& c : d)
      c = static_cast<char>(tolower(c));
    return d;
  }();
  // out is compared whole, including the final newline. An empty out for --verify-file checks that
  // it prints nothing at all.
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string out;
  } const cases[] = {
      {{"--ssl-check"}, 0, "SSL available\n"},
      {{"--hash", installer}, 0, std::string(kDigest) + "\n"},
      {{"--hash", folder_ + "/none.exe"},
       1,
       "Could not open the installer: " + folder_ + "/none.exe\n"},
      {{"--check-info", info}, 0, "valid 2.0.2 \n"},
      {{"--check-info", bad},
       1,
       "The update information must contain valid app_path, new_version, installer_url, "
       "installer_size, and installer_sha256 fields. The installer URL must use HTTPS.\n"},
      {{"--verify-file", installer, kDigest, "15"}, 0, ""},
      {{"--verify-file", installer, lower, "15"}, 0, ""},
      {{"--verify-file", installer, kDigest, "16"}, 1, ""},
      {{"--verify-file", installer, kDigest, "fifteen"}, 1, ""},
      {{"--verify-file", installer, std::string(64, 'A'), "15"}, 1, ""},
      {{"--verify-file", folder_ + "/none.exe", kDigest, "0"}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments.back());
    const ProgramResult r = Panel(c.arguments);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, c.out);
  }
}

// Before the uninstall entry exists, both probes fail even though the executable, uninstaller and
// config.ini are present. Once the entry exists, an executable in another folder is still not
// reported as installed.
TEST_F(ConsoleToolsTest, InstallationProbes) {
  const std::string app = WriteFile("Tolvane.exe", "app");
  WriteFile("unins000.exe", "uninstaller");
  WriteFile("config.ini", "[App]\nVersion=2.0.2\n");
  const std::string key =
      std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kAppId;
  EXPECT_EQ(Panel({"--probe-installed", app}).exitCode, 1);
  EXPECT_EQ(Panel({"--probe-version", app, "2.0.2"}).exitCode, 1);
  // The UninstallString holds the quoted uninstaller path followed by a switch, written to the
  // current user's hive in the 64-bit view.
  Fixture({"reg-set", "HKCU", "64", key, "UninstallString", "sz",
           "\"" + folder_ + "/unins000.exe\" /SILENT"});
  Fixture({"reg-set", "HKCU", "64", key, "DisplayVersion", "sz", "2.0.2"});
  EXPECT_EQ(Panel({"--probe-installed", app}).exitCode, 0);
  EXPECT_EQ(Panel({"--probe-installed", folder_ + "/other/Tolvane.exe"}).exitCode, 1);
  EXPECT_EQ(Panel({"--probe-version", app, "2.0.2"}).exitCode, 0);
  EXPECT_EQ(Panel({"--probe-version", app, "2.0.3"}).exitCode, 1);
}

// The steps run in order against one shared root, so each step sees every device an earlier step
// added. That is why "no longer absent" fails and the state lines show count going from 1 to 2.
TEST_F(ConsoleToolsTest, DeviceProbes) {
  // The packaged file's DriverVer matches the fixture device's 4.6.0.0. With the file passed, the
  // probe answers "ready"; without it, the probe reports that the packaged version could not be
  // read.
  const std::string inf = WriteFile("vac.inf", "[Version]\nDriverVer=01/02/2026,4.6.0.0\n");
  const std::vector<std::string> audio = {"device-set",
                                          "vac",
                                          "ROOT\\MEDIA\\0000",
                                          "--hardware-ids",
                                          "EuMusDesign_VAC_WDM",
                                          "--service",
                                          "EuMusDesignVirtualAudioCableWdm",
                                          "--provider",
                                          "EuMus Design",
                                          "--version",
                                          "4.6.0.0"};
  // Fixtures are applied first, then the panel runs once with the step's arguments.
  struct Step {
    const char* name;
    std::vector<std::vector<std::string>> fixtures;
    std::vector<std::string> arguments;
    int exitCode;
    std::string out;
  } const steps[] = {
      {"nothing installed", {}, {"--probe-audio-absent"}, 0, ""},
      {"not installed",
       {},
       {"--probe-audio", inf},
       1,
       "The virtual audio device is not installed.\n"},
      {"usb absent", {}, {"--probe-vusb-absent"}, 0, ""},
      {"usb not installed",
       {},
       {"--probe-vusb", inf},
       1,
       "The virtual input device is not installed.\n"},
      {"usb not present", {}, {"--probe-vusb-present"}, 1, ""},
      {"installed", {audio}, {"--probe-audio", inf}, 0, "ready\n"},
      {"no longer absent", {}, {"--probe-audio-absent"}, 1, ""},
      {"state without inf",
       {},
       {"--probe-audio-state"},
       0,
       "inspected=1 present=1 healthy=0 pendingRemoval=0 attachedConflict=0 count=1 "
       "devNodeStatus=0x8 problemCode=0 problemStatus=0x0 instanceId=ROOT\\MEDIA\\0000 "
       "version=4.6.0.0 reason=The packaged virtual audio driver version could not be read.\n"},
      {"no conflict",
       {},
       {"--probe-audio-attached-conflict"},
       1,
       "The packaged virtual audio driver version could not be read.\n"},
      {"conflict",
       {{"device-set", "vac2", "ROOT\\MEDIA\\0001", "--hardware-ids", "EuMusDesign_VAC_WDM",
         "--status", "0x400", "--problem", "31", "--problem-status", "C0000038"}},
       {"--probe-audio-attached-conflict"},
       0,
       "attached-conflict\n"},
      {"state with conflict",
       {},
       {"--probe-audio-state", inf},
       0,
       "inspected=1 present=1 healthy=0 pendingRemoval=0 attachedConflict=1 count=2 "
       "devNodeStatus=0x400 problemCode=31 problemStatus=0xc0000038 instanceId=ROOT\\MEDIA\\0001 "
       "version= reason=The previous virtual audio device is still attached. Restart Windows if "
       "automatic recovery fails.\n"},
  };
  // A failed fixture is recorded but does not stop later steps, so a first failure can explain
  // failures after it.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    for (const auto& f : s.fixtures)
      Fixture(f);
    const ProgramResult r = Panel(s.arguments);
    EXPECT_EQ(r.exitCode, s.exitCode);
    EXPECT_EQ(r.out, s.out);
  }
}

TEST_F(ConsoleToolsTest, TooFewArgumentsNameNoTool) {
  // The dispatch goes on to the window's roles, which this check does not need to run: only that
  // no tool answered.
  for (const char* option : {"--hash", "--check-info", "--probe-vusb", "--probe-version"}) {
    SCOPED_TRACE(option);
    // Empty stdout shows that no tool's printLine ran.
    const ProgramResult r = Panel({option});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
  }
}

// The watchdog binary is copied into a folder of its own and made executable. The probe is
// expected to answer 1 when nothing is installed, 1 when installed but not started, 0 once
// running, and 1 after a stop.
TEST_F(ConsoleToolsTest, DaemonProbeFollowsTheWatchdogService) {
  // The real watchdog, installed and run from a folder of the test's own.
  testing_support::TempFolder install("renewpanel-daemon-");
  const std::string daemon = install.path() + "/TolvaneDaemon.exe";
  {
    // The scope closes the source stream. The destination is a temporary, flushed and closed at
    // the end of its statement, so the copy is complete before chmod.
    std::ifstream in(TOLVANE_DAEMON_EXE, std::ios::binary);
    std::ofstream(daemon, std::ios::binary) << in.rdbuf();
  }
  ASSERT_EQ(chmod(daemon.c_str(), 0755), 0);
  EXPECT_EQ(Panel({"--probe-daemon"}).exitCode, 1);
  ASSERT_EQ(RunProgram(daemon, {"install"}).exitCode, 0);
  EXPECT_EQ(Panel({"--probe-daemon"}).exitCode, 1);
  ASSERT_EQ(RunProgram(daemon, {"run"}).exitCode, 0);
  // Running once the service has reported so (about a second after its start).
  EXPECT_TRUE(testing_support::WaitUntil([&] { return Panel({"--probe-daemon"}).exitCode == 0; },
                                         15000, 50));
  // The probe is checked with no wait, so the stop is expected to have taken effect once the stop
  // command has returned.
  ASSERT_EQ(RunProgram(daemon, {"stop"}).exitCode, 0);
  EXPECT_EQ(Panel({"--probe-daemon"}).exitCode, 1);
}

}  // namespace
}  // namespace updater
