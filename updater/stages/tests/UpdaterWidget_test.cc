// Whole updates through the stage machine: an old version installed by the stand-in setup, the
// verified new installer (a copy of the stand-in setup, without its execute bit as a download
// has none) in the working folder, the elevation stand-in and, where it matters, the real
// watchdog service. Each test has its own platform root (registry, devices, services, elevation
// records) and folders.
#include "updater/stages/UpdaterWidget.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSslConfiguration>
#include <QTest>

#include "outside/https-server/HttpsTestServer.h"
#include "outside/https-server/TestCertificate.h"
#include "platform/ElevatedRun.h"
#include "platform/Registry.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempFolder.h"
#include "updater/core/InstalledProduct.h"
#include "updater/core/RecoveryState.h"

namespace updater {
namespace {

constexpr int kStepMs = 20000;  // bound of one step of the machine (a few polls, a process)

QString Sha256(const QString& path) {
  QFile file(path);
  file.open(QIODevice::ReadOnly);
  return QString::fromLatin1(
      QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex().toUpper());
}

bool RunOnceSet() {
  auto key = platform::RegistryKey::Open(platform::RegistryHive::kCurrentUser,
                                         "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                                         platform::kKeyRead);
  uint32_t type = 0;
  std::vector<uint8_t> data;
  return key && key->QueryValue("TolvaneUpdaterV2", &type, &data);
}

class UpdaterWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    root_ = QString::fromStdString(folder_.path());
    setenv("TOLVANE_PLATFORM_ROOT", (root_ + "/machine").toUtf8().constData(), 1);
    QDir().mkpath(root_ + "/machine");
    installDir_ = root_ + "/Program Files/Tolvane";
    workDir_ = root_ + "/work";
    QDir().mkpath(workDir_);
    // The old version, installed by the stand-in setup itself.
    Control("Setup/Version", "2.0.1");
    const auto installed =
        testing_support::RunProgram(STAND_IN_SETUP_EXE, {("/DIR=" + installDir_).toStdString()});
    ASSERT_EQ(installed.exitCode, 0) << installed.err;
    // What the new setup does unless a test says otherwise.
    Control("Setup/Version", "2.0.2");
    // The downloaded installer: no execute bit.
    ASSERT_TRUE(QFile::copy(STAND_IN_SETUP_EXE, workDir_ + "/Tolvane_setup.exe"));
    QFile(workDir_ + "/Tolvane_setup.exe").setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    info_.app_path = installDir_ + "/Tolvane.exe";
    info_.new_version = "2.0.2";
    info_.installer_url = "https://example.com/Tolvane_setup.exe";
    info_.installer_sha256 = Sha256(STAND_IN_SETUP_EXE);
    info_.installer_size = QFileInfo(STAND_IN_SETUP_EXE).size();
    timeouts_.pollMs = 50;
    timeouts_.setupLaunchDelayMs = 20;
  }

  void TearDown() override {
    // A watchdog service installed by a test stops with it.
    if (QFile::exists(installDir_ + "/TolvaneDaemon.exe"))
      testing_support::RunProgram((installDir_ + "/TolvaneDaemon.exe").toStdString(), {"stop"});
    unsetenv("TOLVANE_PLATFORM_ROOT");
  }

  void Control(const QString& key, const QVariant& value) {
    QSettings control(root_ + "/machine/stand-in-setup.ini", QSettings::IniFormat);
    control.setValue(key, value);
  }

  std::unique_ptr<UpdaterWidget> Widget(bool resume = false) {
    return std::make_unique<UpdaterWidget>(info_, resume, nullptr, true, workDir_, timeouts_);
  }

  static bool WaitForStage(UpdaterWidget* w, int stage, int ms = kStepMs) {
    return QTest::qWaitFor([&] { return w->stage() == stage; }, ms);
  }

  // From the start with the saved installer to the Primary click of stage 3.
  std::unique_ptr<UpdaterWidget> StartUninstall() {
    auto w = Widget();
    EXPECT_TRUE(WaitForStage(w.get(), 3)) << w->stage();
    emit w->primaryClicked();
    return w;
  }

  QString RunsLog() {
    QFile log(root_ + "/machine/elevation/runs.log");
    log.open(QIODevice::ReadOnly);
    return QString::fromUtf8(log.readAll());
  }

  testing_support::TempFolder folder_{"updater-stages-"};
  QString root_;
  QString installDir_;
  QString workDir_;
  UpdateInfo info_;
  UpdaterWidget::Timeouts timeouts_;
};

TEST_F(UpdaterWidgetTest, AWholeUpdateKeepsTheDriversAndEndsInstalled) {
  Control("Setup/Daemon", TOLVANE_DAEMON_EXE);
  auto w = StartUninstall();
  ASSERT_TRUE(WaitForStage(w.get(), 11)) << w->stage() << " " << w->message().toStdString();
  EXPECT_EQ(readInstalledVersion(info_.app_path), "2.0.2");
  EXPECT_FALSE(QFile::exists(workDir_ + "/Tolvane_setup.exe"));  // removed once all is well
  EXPECT_FALSE(RunOnceSet());
  const QString runs = RunsLog();
  EXPECT_TRUE(runs.contains("\t" + installDir_ +
                            "/unins000.exe\t/VERYSILENT /NORESTART /LOG /TOLVA_KEEP_VUSB=1 "
                            "/TOLVA_KEEP_AUDIO=1\t" +
                            installDir_ + "/\t0\n"))
      << runs.toStdString();
  EXPECT_TRUE(runs.contains("\t" + workDir_ + "/Tolvane_setup.exe\t/DIR=\"" + installDir_ +
                            "\" /LOG\t" + workDir_ + "\t1\n"))
      << runs.toStdString();
  const RecoveryState saved = loadRecoveryState(recoveryStatePath(workDir_));
  EXPECT_EQ(saved.stage, 11);
  EXPECT_TRUE(saved.wasUninstalled);
}

TEST_F(UpdaterWidgetTest, WithoutTheServiceRunningARestartIsAsked) {
  auto w = StartUninstall();
  ASSERT_TRUE(WaitForStage(w.get(), 19)) << w->stage() << " " << w->message().toStdString();
  EXPECT_EQ(readInstalledVersion(info_.app_path), "2.0.2");
}

TEST_F(UpdaterWidgetTest, DeclinedElevationLeavesTheOldVersionAndItsRecoveryValueOut) {
  QDir().mkpath(root_ + "/machine/elevation");
  QFile(root_ + "/machine/elevation/decline").open(QIODevice::WriteOnly);
  auto w = StartUninstall();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->stage() == 3 && !w->message().isEmpty(); }, kStepMs));
  EXPECT_EQ(w->message(), "Uninstall did not start: The operation was canceled by the user.");
  EXPECT_FALSE(RunOnceSet());
  EXPECT_EQ(readInstalledVersion(info_.app_path), "2.0.1");
  EXPECT_FALSE(loadRecoveryState(recoveryStatePath(workDir_)).uninstallLaunched);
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    Control("Uninstall/Outcome", c.outcome);
    Control("Uninstall/ExitCode", 5);
    auto w = StartUninstall();
    ASSERT_TRUE(WaitForStage(w.get(), 7)) << w->stage();
    EXPECT_EQ(w->message(), c.message);
    EXPECT_TRUE(RunOnceSet());  // the old version may be partly gone: come back after sign-in
    EXPECT_EQ(readInstalledVersion(info_.app_path), "2.0.1");
  }
}

TEST_F(UpdaterWidgetTest, OldFilesThatLingerAreWaitedForUpToTheCleanUpTime) {
  // The uninstaller's file goes 1 s after it ended: within the wait, so the update goes on.
  Control("Uninstall/LeaveFileMs", 1000);
  auto w = StartUninstall();
  ASSERT_TRUE(WaitForStage(w.get(), 19)) << w->stage() << " " << w->message().toStdString();

  // Reinstall the old version; now its file stays longer than the (shortened) wait.
  Control("Setup/Version", "2.0.1");
  ASSERT_EQ(testing_support::RunProgram(STAND_IN_SETUP_EXE, {("/DIR=" + installDir_).toStdString()})
                .exitCode,
            0);
  Control("Setup/Version", "2.0.2");
  Control("Uninstall/LeaveFileMs", 5000);
  QFile::copy(STAND_IN_SETUP_EXE, workDir_ + "/Tolvane_setup.exe");
  timeouts_.cleanupWaitMs = 500;
  auto late = StartUninstall();
  ASSERT_TRUE(WaitForStage(late.get(), 7)) << late->stage();
  EXPECT_EQ(late->message(),
            "Uninstall cleanup took longer than 30 seconds. A restart may be needed. The "
            "installer was kept.");
  EXPECT_TRUE(QFile::exists(workDir_ + "/Tolvane_setup.exe"));
}

TEST_F(UpdaterWidgetTest, AnUninstallerThatCannotKeepTheDriversIsNeverStarted) {
  QFile::remove(installDir_ + "/TolvaneDriver/keep-audio-v1.txt");
  auto w = StartUninstall();
  ASSERT_TRUE(WaitForStage(w.get(), 7));
  EXPECT_EQ(w->message(),
            "The installed uninstaller cannot safely preserve the virtual input and audio "
            "drivers. Repair this installation before updating.");
  EXPECT_TRUE(RunsLog().isEmpty());
  EXPECT_FALSE(RunOnceSet());
}

TEST_F(UpdaterWidgetTest, ASetupThatInstallsAnotherVersionIsReportedAndSurvivesAResume) {
  Control("Setup/Version", "3.0.0");
  auto w = StartUninstall();
  ASSERT_TRUE(WaitForStage(w.get(), 13)) << w->stage() << " " << w->message().toStdString();
  const QString mismatch =
      "Setup completed and installed version 3.0.0, but this update expected 2.0.2. Check the "
      "installer package.";
  EXPECT_EQ(w->message(), mismatch);
  EXPECT_FALSE(RunOnceSet());
  w.reset();
  auto resumed = Widget(true);
  EXPECT_EQ(resumed->stage(), 13);
  EXPECT_EQ(resumed->message(), mismatch);
}

TEST_F(UpdaterWidgetTest, ASetupIntoAnotherFolderIsNotTakenForTheUpdate) {
  Control("Setup/Dir", root_ + "/Elsewhere");
  auto w = StartUninstall();
  ASSERT_TRUE(WaitForStage(w.get(), 10)) << w->stage() << " " << w->message().toStdString();
  EXPECT_EQ(w->message(),
            "Setup closed, but Tolvane was not found in the expected installation folder. Check "
            "the folder selected in setup.");
  EXPECT_TRUE(RunOnceSet());  // the update is not finished: come back after the next sign-in
}

TEST_F(UpdaterWidgetTest, WithoutASavedRecoveryStateTheUninstallerIsNotStarted) {
  ASSERT_TRUE(QDir().mkpath(recoveryStatePath(workDir_)));  // state.ini cannot be written
  auto w = StartUninstall();
  ASSERT_TRUE(WaitForStage(w.get(), 7)) << w->stage();
  EXPECT_EQ(w->message(),
            "Could not save recovery state, so uninstall was not started. Check the working "
            "directory permissions and disk space.");
  EXPECT_TRUE(RunsLog().isEmpty());
  EXPECT_FALSE(RunOnceSet());
  EXPECT_EQ(readInstalledVersion(info_.app_path), "2.0.1");
}

TEST_F(UpdaterWidgetTest, ADamagedRecoveryStateEndsTheResumedRun) {
  RecoveryState s;
  s.stage = 6;
  s.appPath = info_.app_path;
  s.originalDir = installDir_;
  s.newVersion = "2.0.2";
  s.installerUrl = "http://example.com/Tolvane_setup.exe";  // plain HTTP
  s.installerSha256 = info_.installer_sha256;
  s.installerSize = info_.installer_size;
  ASSERT_TRUE(saveRecoveryState(recoveryStatePath(workDir_), s));
  auto w = Widget(true);
  EXPECT_EQ(w->stage(), 10);
  EXPECT_EQ(w->message(),
            "Recovery information is damaged. The update cannot continue safely. Reinstall "
            "Tolvane from an official source.");
  EXPECT_TRUE(w->shownView().recoveryDamaged);
}

TEST_F(UpdaterWidgetTest, AResumedWindowAdoptsTheUninstallerStillRunning) {
  // The uninstaller takes long: the first window reports it delayed, then goes away (a sign-out).
  Control("Uninstall/DelayMs", 2500);
  timeouts_.uninstallDelayedMs = 300;
  auto first = StartUninstall();
  ASSERT_TRUE(WaitForStage(first.get(), 12)) << first->stage();
  const RecoveryState saved = loadRecoveryState(recoveryStatePath(workDir_));
  ASSERT_NE(saved.uninstallPid, 0u);
  ASSERT_EQ(platform::ProcessCreationTime(static_cast<pid_t>(saved.uninstallPid)),
            saved.uninstallStartTime);
  first.reset();

  auto resumed = Widget(true);
  EXPECT_EQ(resumed->stage(), 12);  // adopted
  ASSERT_TRUE(WaitForStage(resumed.get(), 19))
      << resumed->stage() << " " << resumed->message().toStdString();
  EXPECT_EQ(readInstalledVersion(info_.app_path), "2.0.2");
}

TEST_F(UpdaterWidgetTest, AReusedProcessIdIsNotTakenForTheUninstaller) {
  RecoveryState s;
  s.stage = 6;
  s.appPath = info_.app_path;
  s.originalDir = installDir_;
  s.newVersion = "2.0.2";
  s.installerUrl = info_.installer_url;
  s.installerSha256 = info_.installer_sha256;
  s.installerSize = info_.installer_size;
  s.uninstallExe = installDir_ + "/unins000.exe";
  s.uninstallLaunched = true;
  s.uninstallPid = static_cast<quint32>(getpid());  // runs, but started at another time
  s.uninstallStartTime = platform::ProcessCreationTime(getpid()) + 1;
  ASSERT_TRUE(saveRecoveryState(recoveryStatePath(workDir_), s));
  auto w = Widget(true);
  EXPECT_EQ(w->stage(), 7);
  EXPECT_EQ(w->message(),
            "The previous uninstall was interrupted or did not finish. Check the old "
            "installation before retrying.");
  EXPECT_TRUE(RunOnceSet());
}

TEST_F(UpdaterWidgetTest, AManualStartDownloadsWhenTheSavedInstallerIsCorrupt) {
  testing_support::TempFolder certificates("updater-cert-");
  const auto made = outside::TestCertificate::Make(QString::fromStdString(certificates.path()));
  ASSERT_TRUE(made.ok()) << made.error.toStdString();
  QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
  trusted.addCaCertificate(made.certificate);
  QSslConfiguration::setDefaultConfiguration(trusted);
  outside::HttpsTestServer server(made.certificate, made.key);
  ASSERT_TRUE(server.Start());
  QFile setup(STAND_IN_SETUP_EXE);
  ASSERT_TRUE(setup.open(QIODevice::ReadOnly));
  server.setPayload(setup.readAll());
  info_.installer_url = QString("https://127.0.0.1:%1/exact").arg(server.port());
  QFile corrupt(workDir_ + "/Tolvane_setup.exe");
  ASSERT_TRUE(corrupt.open(QIODevice::ReadWrite));
  corrupt.seek(100);
  corrupt.write("x");
  corrupt.close();

  auto w = Widget();
  ASSERT_EQ(w->stage(), 2);    // the saved installer is being verified
  w->autoStartManualUpdate();  // -m manual arrives meanwhile: the verification decides
  ASSERT_TRUE(WaitForStage(w.get(), 3)) << w->stage() << " " << w->message().toStdString();
  EXPECT_EQ(server.requestCount("/exact"), 1);
  EXPECT_FALSE(w->shownView().savedInstaller);  // downloaded now
  emit w->primaryClicked();
  ASSERT_TRUE(WaitForStage(w.get(), 19)) << w->stage() << " " << w->message().toStdString();
  EXPECT_EQ(readInstalledVersion(info_.app_path), "2.0.2");
}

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
