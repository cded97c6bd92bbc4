// Whole updates through the updater window and its stage machine, on an update bench (the old
// version installed, the verified new installer saved), with the elevation stand-in and, where it
// matters, the real watchdog service.
#include "updater/stages/UpdaterWidget.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslConfiguration>
#include <QTest>

#include "outside/https-server/HttpsTestServer.h"
#include "outside/https-server/TestCertificate.h"
#include "platform/ElevatedRun.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempFolder.h"
#include "updater/core/InstalledProduct.h"
#include "updater/core/RecoveryState.h"
#include "updater/stages/tests/UpdateBench.h"

namespace updater {
namespace {

// Although it bounds one step, WaitForStage applies it to the whole wait for a target stage, so
// every stage on the way there, a full uninstall and setup included, must be done within these 20
// s.
constexpr int kStepMs = 20000;  // bound of one step of the machine (a few polls, a process)

using test::RunOnceSet;

// Each test gets a fresh fixture and so a fresh bench: its own temp folder, platform root and
// installed 2.0.1. The bench's fields and Control and RunsLog are used directly, and its
// destructor stops a watchdog the test's setup installed.
class UpdaterWidgetTest : public ::testing::Test, protected test::UpdateBench {
 protected:
  // ASSERT inside SetUp ends the test before its body runs when the old version could not be
  // installed.
  void SetUp() override { ASSERT_TRUE(Prepare()); }

  // info and timeouts are handed over when the widget is built, so a test changes them before
  // calling this; an edit made afterwards does not reach a widget that already exists.
  std::unique_ptr<UpdaterWidget> Widget(bool resume = false) {
    return std::make_unique<UpdaterWidget>(info, resume, nullptr, true, workDir, timeouts);
  }

  static bool WaitForStage(UpdaterWidget* w, UpdateStage stage, int ms = kStepMs) {
    // qWaitFor keeps processing events while it polls, so the widget's timers and process signals
    // go on running; it returns false once ms pass without the stage.
    return QTest::qWaitFor([&] { return w->stage() == stage; }, ms);
  }

  // From the start with the saved installer to the Primary click of kReadyToUninstall.
  std::unique_ptr<UpdaterWidget> StartUninstall() {
    auto w = Widget();
    // EXPECT rather than ASSERT, because gtest's ASSERT only works in functions returning void; a
    // missed stage here still shows up as a failure of the caller's own later wait.
    EXPECT_TRUE(WaitForStage(w.get(), UpdateStage::kReadyToUninstall)) << stageNumber(w->stage());
    // Emitting the widget's own signal takes the same path as pressing its Primary button.
    emit w->primaryClicked();
    return w;
  }
};

TEST_F(UpdaterWidgetTest, AWholeUpdateKeepsTheDriversAndEndsInstalled) {
  // The setup is given the watchdog program, so the service runs after the install; that is what
  // lets this run reach kInstalled where the next test, without it, stops at kRestartRequired.
  Control("Setup/Daemon", TOLVANE_DAEMON_EXE);
  auto w = StartUninstall();
  ASSERT_TRUE(WaitForStage(w.get(), UpdateStage::kInstalled))
      << stageNumber(w->stage()) << " " << w->message().toStdString();
  EXPECT_EQ(readInstalledVersion(info.app_path), "2.0.2");
  EXPECT_FALSE(QFile::exists(workDir + "/Tolvane_setup.exe"));  // removed once all is well
  // The update finished, so nothing is left to bring the updater back after a sign-in.
  EXPECT_FALSE(RunOnceSet());
  const QString runs = RunsLog();
  // runs.log has one tab-separated line per elevated start, and its first field is left unchecked.
  // The uninstaller runs from installDir with the silent flags and both keep-driver flags, and its
  // last field is 0.
  EXPECT_TRUE(runs.contains("\t" + installDir +
                            "/unins000.exe\t/VERYSILENT /NORESTART /LOG /TOLVA_KEEP_VUSB=1 "
                            "/TOLVA_KEEP_AUDIO=1\t" +
                            installDir + "/\t0\n"))
      << runs.toStdString();
  // The setup is told to install into the old folder, is started in workDir, and its last field is
  // 1.
  EXPECT_TRUE(runs.contains("\t" + workDir + "/Tolvane_setup.exe\t/DIR=\"" + installDir +
                            "\" /LOG\t" + workDir + "\t1\n"))
      << runs.toStdString();
  const RecoveryState saved = loadRecoveryState(recoveryStatePath(workDir));
  EXPECT_EQ(saved.stage, UpdateStage::kInstalled);
  EXPECT_TRUE(saved.wasUninstalled);
}

TEST_F(UpdaterWidgetTest, WithoutTheServiceRunningARestartIsAsked) {
  auto w = StartUninstall();
  ASSERT_TRUE(WaitForStage(w.get(), UpdateStage::kRestartRequired))
      << stageNumber(w->stage()) << " " << w->message().toStdString();
  EXPECT_EQ(readInstalledVersion(info.app_path), "2.0.2");
}

TEST_F(UpdaterWidgetTest, DeclinedElevationLeavesTheOldVersionAndItsRecoveryValueOut) {
  QDir().mkpath(root + "/machine/elevation");
  QFile(root + "/machine/elevation/decline").open(QIODevice::WriteOnly);
  auto w = StartUninstall();
  // kReadyToUninstall is already the stage before the click, so waiting on the stage alone would
  // pass at once; the non-empty message shows that the refusal has been handled.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return w->stage() == UpdateStage::kReadyToUninstall && !w->message().isEmpty(); },
      kStepMs));
  EXPECT_EQ(w->message(), "Uninstall did not start: The operation was canceled by the user.");
  EXPECT_FALSE(RunOnceSet());
  // Nothing was started: the old version is still installed and the state does not record an
  // uninstall launch.
  EXPECT_EQ(readInstalledVersion(info.app_path), "2.0.1");
  EXPECT_FALSE(loadRecoveryState(recoveryStatePath(workDir)).uninstallLaunched);
}

TEST_F(UpdaterWidgetTest, AnUninstallerThatFailsOrCrashesStopsTheUpdate) {
  struct Case {
    const char* outcome;
    QString message;
  } const cases[] = {
      {"fail",
       "The uninstaller exited with code 5. The old version may be partly removed; try "
       "again or check the uninstall log."},
      {"crash",
       "The uninstaller exited with code 139. The old version may be partly removed; "
       "try again or check the uninstall log."},
  };
  // The bench is shared by both cases. Because the failed uninstall leaves 2.0.1 installed, the
  // second case can start again from kReadyToUninstall.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    Control("Uninstall/Outcome", c.outcome);
    // The crash case expects code 139 in its message although ExitCode is 5, so that setting is
    // only what the fail case reports.
    Control("Uninstall/ExitCode", 5);
    auto w = StartUninstall();
    ASSERT_TRUE(WaitForStage(w.get(), UpdateStage::kUninstallBlocked)) << stageNumber(w->stage());
    EXPECT_EQ(w->message(), c.message);
    EXPECT_TRUE(RunOnceSet());  // the old version may be partly gone: come back after sign-in
    EXPECT_EQ(readInstalledVersion(info.app_path), "2.0.1");
  }
}

TEST_F(UpdaterWidgetTest, OldFilesThatLingerAreWaitedForUpToTheCleanUpTime) {
  // The uninstaller's file goes 1 s after it ended: within the wait, so the update goes on.
  Control("Uninstall/LeaveFileMs", 1000);
  auto w = StartUninstall();
  ASSERT_TRUE(WaitForStage(w.get(), UpdateStage::kRestartRequired))
      << stageNumber(w->stage()) << " " << w->message().toStdString();

  // Reinstall the old version; now its file stays longer than the (shortened) wait.
  Control("Setup/Version", "2.0.1");
  ASSERT_EQ(testing_support::RunProgram(STAND_IN_SETUP_EXE, {("/DIR=" + installDir).toStdString()})
                .exitCode,
            0);
  Control("Setup/Version", "2.0.2");
  Control("Uninstall/LeaveFileMs", 5000);
  // Brings back the installer in case the first update removed it; QFile::copy leaves a file that
  // already exists as it is.
  QFile::copy(STAND_IN_SETUP_EXE, workDir + "/Tolvane_setup.exe");
  // Set before StartUninstall builds the widget. The expected message still names 30 seconds, so
  // its text does not follow cleanupWaitMs.
  timeouts.cleanupWaitMs = 500;
  auto late = StartUninstall();
  ASSERT_TRUE(WaitForStage(late.get(), UpdateStage::kUninstallBlocked))
      << stageNumber(late->stage());
  EXPECT_EQ(late->message(),
            "Uninstall cleanup took longer than 30 seconds. A restart may be needed. The "
            "installer was kept.");
  // A cleanup that took too long keeps the installer for a later try.
  EXPECT_TRUE(QFile::exists(workDir + "/Tolvane_setup.exe"));
}

TEST_F(UpdaterWidgetTest, AnUninstallerThatCannotKeepTheDriversIsNeverStarted) {
  // Without this marker file in the old installation, the widget refuses before any elevation, so
  // runs.log stays empty and no RunOnce value is written.
  QFile::remove(installDir + "/TolvaneDriver/keep-audio-v1.txt");
  auto w = StartUninstall();
  ASSERT_TRUE(WaitForStage(w.get(), UpdateStage::kUninstallBlocked));
  EXPECT_EQ(w->message(),
            "The installed uninstaller cannot safely preserve the virtual input and audio "
            "drivers. Repair this installation before updating.");
  EXPECT_TRUE(RunsLog().isEmpty());
  EXPECT_FALSE(RunOnceSet());
}

TEST_F(UpdaterWidgetTest, ASetupThatInstallsAnotherVersionIsReportedAndSurvivesAResume) {
  Control("Setup/Version", "3.0.0");
  auto w = StartUninstall();
  ASSERT_TRUE(WaitForStage(w.get(), UpdateStage::kInstalledUnverified))
      << stageNumber(w->stage()) << " " << w->message().toStdString();
  const QString mismatch =
      "Setup completed and installed version 3.0.0, but this update expected 2.0.2. Check the "
      "installer package.";
  EXPECT_EQ(w->message(), mismatch);
  // Setup completed, so no return after sign-in is asked for, even though the version is wrong.
  EXPECT_FALSE(RunOnceSet());
  // The first window is destroyed before the resume, so only one widget works on workDir.
  w.reset();
  auto resumed = Widget(true);
  // Checked right after construction: the resumed stage and its message come from state.ini
  // without waiting for events.
  EXPECT_EQ(resumed->stage(), UpdateStage::kInstalledUnverified);
  EXPECT_EQ(resumed->message(), mismatch);
}

TEST_F(UpdaterWidgetTest, ASetupIntoAnotherFolderIsNotTakenForTheUpdate) {
  // The setup installs elsewhere, so no app is found at info.app_path and the install is not
  // confirmed.
  Control("Setup/Dir", root + "/Elsewhere");
  auto w = StartUninstall();
  ASSERT_TRUE(WaitForStage(w.get(), UpdateStage::kInstallNotConfirmed))
      << stageNumber(w->stage()) << " " << w->message().toStdString();
  EXPECT_EQ(w->message(),
            "Setup closed, but Tolvane was not found in the expected installation folder. Check "
            "the folder selected in setup.");
  EXPECT_TRUE(RunOnceSet());  // the update is not finished: come back after the next sign-in
}

TEST_F(UpdaterWidgetTest, WithoutASavedRecoveryStateTheUninstallerIsNotStarted) {
  // A folder at state.ini's path makes writing the file fail.
  ASSERT_TRUE(QDir().mkpath(recoveryStatePath(workDir)));  // state.ini cannot be written
  auto w = StartUninstall();
  ASSERT_TRUE(WaitForStage(w.get(), UpdateStage::kUninstallBlocked)) << stageNumber(w->stage());
  EXPECT_EQ(w->message(),
            "Could not save recovery state, so uninstall was not started. Check the working "
            "directory permissions and disk space.");
  EXPECT_TRUE(RunsLog().isEmpty());
  EXPECT_FALSE(RunOnceSet());
  EXPECT_EQ(readInstalledVersion(info.app_path), "2.0.1");
}

TEST_F(UpdaterWidgetTest, ADamagedRecoveryStateEndsTheResumedRun) {
  RecoveryState s;
  s.stage = UpdateStage::kUninstalling;
  s.appPath = info.app_path;
  s.originalDir = installDir;
  s.newVersion = "2.0.2";
  // The URL is the only difference from a sound state, so that alone marks the recovery
  // information as damaged.
  s.installerUrl = "http://example.com/Tolvane_setup.exe";  // plain HTTP
  s.installerSha256 = info.installer_sha256;
  s.installerSize = info.installer_size;
  ASSERT_TRUE(saveRecoveryState(recoveryStatePath(workDir), s));
  auto w = Widget(true);
  // Decided at construction, with no wait.
  EXPECT_EQ(w->stage(), UpdateStage::kInstallNotConfirmed);
  EXPECT_EQ(w->message(),
            "Recovery information is damaged. The update cannot continue safely. Reinstall "
            "Tolvane from an official source.");
  EXPECT_TRUE(w->shownView().recoveryDamaged);
}

TEST_F(UpdaterWidgetTest, AResumedWindowAdoptsTheUninstallerStillRunning) {
  // The uninstaller takes long: the first window reports it delayed, then goes away (a sign-out).
  Control("Uninstall/DelayMs", 2500);
  timeouts.uninstallDelayedMs = 300;
  auto first = StartUninstall();
  ASSERT_TRUE(WaitForStage(first.get(), UpdateStage::kUninstallDelayed))
      << stageNumber(first->stage());
  const RecoveryState saved = loadRecoveryState(recoveryStatePath(workDir));
  // The saved pid and creation time match the live uninstaller; the resumed window compares both
  // before it adopts the process.
  ASSERT_NE(saved.uninstallPid, 0u);
  ASSERT_EQ(platform::ProcessCreationTime(static_cast<pid_t>(saved.uninstallPid)),
            saved.uninstallStartTime);
  first.reset();

  auto resumed = Widget(true);
  EXPECT_EQ(resumed->stage(), UpdateStage::kUninstallDelayed);  // adopted
  ASSERT_TRUE(WaitForStage(resumed.get(), UpdateStage::kRestartRequired))
      << stageNumber(resumed->stage()) << " " << resumed->message().toStdString();
  EXPECT_EQ(readInstalledVersion(info.app_path), "2.0.2");
}

// The saved pid is this test's own process, which is alive, but the saved start time is off by
// one. The pid is therefore not adopted, and the interrupted uninstall is reported instead.
TEST_F(UpdaterWidgetTest, AReusedProcessIdIsNotTakenForTheUninstaller) {
  RecoveryState s;
  s.stage = UpdateStage::kUninstalling;
  s.appPath = info.app_path;
  s.originalDir = installDir;
  s.newVersion = "2.0.2";
  s.installerUrl = info.installer_url;
  s.installerSha256 = info.installer_sha256;
  s.installerSize = info.installer_size;
  s.uninstallExe = installDir + "/unins000.exe";
  s.uninstallLaunched = true;
  s.uninstallPid = static_cast<quint32>(getpid());  // runs, but started at another time
  s.uninstallStartTime = platform::ProcessCreationTime(getpid()) + 1;
  ASSERT_TRUE(saveRecoveryState(recoveryStatePath(workDir), s));
  auto w = Widget(true);
  EXPECT_EQ(w->stage(), UpdateStage::kUninstallBlocked);
  EXPECT_EQ(w->message(),
            "The previous uninstall was interrupted or did not finish. Check the old "
            "installation before retrying.");
  EXPECT_TRUE(RunOnceSet());
}

TEST_F(UpdaterWidgetTest, AManualStartDownloadsWhenTheSavedInstallerIsCorrupt) {
  testing_support::TempFolder certificates("updater-cert-");
  const auto made = outside::TestCertificate::Make(QString::fromStdString(certificates.path()));
  ASSERT_TRUE(made.ok()) << made.error.toStdString();
  // setDefaultConfiguration is process-wide, so the added CA stays trusted for later tests in the
  // same process.
  QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
  trusted.addCaCertificate(made.certificate);
  QSslConfiguration::setDefaultConfiguration(trusted);
  outside::HttpsTestServer server(made.certificate, made.key);
  ASSERT_TRUE(server.Start());
  QFile setup(STAND_IN_SETUP_EXE);
  ASSERT_TRUE(setup.open(QIODevice::ReadOnly));
  // The payload is the same setup the bench hashed and measured, so the download passes the size
  // and SHA-256 checks.
  server.setPayload(setup.readAll());
  info.installer_url = QString("https://127.0.0.1:%1/exact").arg(server.port());
  QFile corrupt(workDir + "/Tolvane_setup.exe");
  ASSERT_TRUE(corrupt.open(QIODevice::ReadWrite));
  corrupt.seek(100);
  corrupt.write("x");
  corrupt.close();

  auto w = Widget();
  // The saved installer's verification runs asynchronously, so right after construction the widget
  // is still in kVerifying.
  ASSERT_EQ(w->stage(), UpdateStage::kVerifying);  // the saved installer is being verified
  w->autoStartManualUpdate();  // -m manual arrives meanwhile: the verification decides
  ASSERT_TRUE(WaitForStage(w.get(), UpdateStage::kReadyToUninstall))
      << stageNumber(w->stage()) << " " << w->message().toStdString();
  // Exactly one request: the manual start and the failed verification together cause a single
  // download.
  EXPECT_EQ(server.requestCount("/exact"), 1);
  EXPECT_FALSE(w->shownView().savedInstaller);  // downloaded now
  emit w->primaryClicked();
  ASSERT_TRUE(WaitForStage(w.get(), UpdateStage::kRestartRequired))
      << stageNumber(w->stage()) << " " << w->message().toStdString();
  EXPECT_EQ(readInstalledVersion(info.app_path), "2.0.2");
}

// Cases: a trailing slash on base, case differences, a name that only shares a prefix (TolvaneX),
// a parent folder, an empty base (never inside) and a base with ".." that is normalised first.
TEST(UpdaterPathsTest, InsideMeansTheFolderOrBelowIgnoringCase) {
  struct Case {
    const char* base;
    const char* path;
    bool inside;
  } const cases[] = {
      {"/opt/Tolvane", "/opt/Tolvane", true},
      {"/opt/Tolvane/", "/OPT/tolvane/work", true},
      {"/opt/Tolvane", "/opt/TolvaneX", false},
      {"/opt/Tolvane", "/opt", false},
      {"", "/opt", false},
      {"/opt/a/../Tolvane", "/opt/Tolvane/w", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " " + c.path);
    EXPECT_EQ(isPathInside(c.base, c.path), c.inside);
  }
}

}  // namespace
}  // namespace updater
