// A whole update as its user sees it: the installed UpDate.exe stages and starts the real
// RenewPanel.exe on an X display of the test's own, the user clicks the window's buttons (real X
// input through XTEST), and the update walks every step against real peers: the download over
// HTTPS from the scripted server on loopback, its verification, the old version's uninstaller and
// the new setup (the stand-in setup, run through the elevation stand-in), and the final checks of
// the registration, the version, the drivers and the watchdog service.
//
// The test's certificate is trusted the way a machine trusts one, by the system's certificate
// folder: UpDate runs in a mount namespace of its own in which /etc/ssl/certs holds only that
// certificate, and RenewPanel and everything it starts inherit it. Making the namespace needs
// root (as in CI); elsewhere the test is skipped.
#include <gtest/gtest.h>

#include <QColor>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "outside/https-server/HttpsTestServer.h"
#include "outside/https-server/TestCertificate.h"
#include "platform/DebugOutput.h"
#include "platform/NamedEvent.h"
#include "platform/NamedMutex.h"
#include "platform/PlatformRoot.h"
#include "platform/Process.h"
#include "platform/ProcessList.h"
#include "platform/Registry.h"
#include "platform/TextConversion.h"
#include "tests/support/FileText.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/TempFolder.h"
#include "tests/support/XvfbServer.h"
#include "updater/core/DeviceProbe.h"
#include "updater/core/InstalledProduct.h"
#include "updater/core/RecoveryState.h"
#include "updater/core/SystemServices.h"
#include "updater/core/UpdateStage.h"
#include "updater/core/UserScopedName.h"
#include "updater/window/tests/XScreen.h"

extern char** environ;

namespace updater {
namespace {

constexpr int kStepMs = 30000;  // bound of one step: a window coming up, a download, a setup
const char kReadyEvent[] = "Local\\TolvaneWholeUpdateReady";

// The window's colours that tell its parts apart in a picture of the screen.
const QRgb kPrimaryButton = qRgb(0x17, 0x69, 0xd2);    // fill and border (the border also hovered)
const QRgb kSecondaryBorder = qRgb(0xcf, 0xd9, 0xe6);  // the Secondary button's border
const QRgb kSuccessStatus = qRgb(0xed, 0xf8, 0xf1);    // the status box in a success tone

// The bounds of the pixels of one colour; empty when there is none.
QRect BoundsOf(const QImage& image, QRgb colour) {
  QRect bounds;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if ((line[x] & 0xffffff) == (colour & 0xffffff))
        bounds |= QRect(x, y, 1, 1);
    }
  }
  return bounds;
}

// A button's bounds are at least its minimum size (94 x 32).
bool IsButton(const QRect& bounds) {
  return bounds.width() >= 90 && bounds.height() >= 30;
}

QString Sha256(const QString& path) {
  QFile file(path);
  file.open(QIODevice::ReadOnly);
  return QString::fromLatin1(
      QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex().toUpper());
}

class WholeUpdateTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    const QString base = QString::fromStdString(folder_.path());
    root_ = base + "/machine";
    install_ = base + "/install";
    product_ = base + "/Program Files/Tolvane";
    home_ = base + "/home";
    caller_ = base + "/caller";
    working_ = home_ + "/.local/share/TolvaneUpdaterV2/Current";
    for (const QString& f : {root_, install_, home_, caller_})
      ASSERT_TRUE(QDir().mkpath(f));
    ASSERT_TRUE(QFile::copy(UPDATE_EXE, install_ + "/UpDate.exe"));
    ASSERT_TRUE(QFile::copy(RENEWPANEL_EXE, install_ + "/RenewPanel.exe"));
    machine_.emplace(platform::kPlatformRootVariable, root_.toStdString());
    // A debugger listens, so that an error of UpDate or RenewPanel shows in a failure.
    std::ofstream(platform::DebugOutputListenerFile()).flush();

    // The old version, installed by the stand-in setup itself; the new setup installs 2.0.2 with
    // the watchdog service.
    Control("Setup/Version", "2.0.1");
    const auto installed =
        testing_support::RunProgram(STAND_IN_SETUP_EXE, {("/DIR=" + product_).toStdString()});
    ASSERT_EQ(installed.exitCode, 0) << installed.err;
    Control("Setup/Version", "2.0.2");
    Control("Setup/Daemon", TOLVANE_DAEMON_EXE);
  }

  void TearDown() override {
    if (panel_ && panel_->Wait(0) == platform::kWaitTimeout)
      panel_->Terminate(1);
    if (QFile::exists(product_ + "/TolvaneDaemon.exe"))
      testing_support::RunProgram((product_ + "/TolvaneDaemon.exe").toStdString(), {"stop"});
    machine_.reset();
  }

  void Control(const QString& key, const QVariant& value) {
    QSettings control(root_ + "/stand-in-setup.ini", QSettings::IniFormat);
    control.setValue(key, value);
  }

  // The update information file that the outside client writes, in the caller's folder.
  void WriteInfo(quint16 port) {
    QFile info(caller_ + "/info.json");
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write(QString("{\"app_path\": \"%1/Tolvane.exe\", \"new_version\": \"2.0.2\", "
                       "\"installer_url\": \"https://127.0.0.1:%2/exact\", "
                       "\"installer_sha256\": \"%3\", \"installer_size\": %4, "
                       "\"memo\": \"Faster start.\\\\nFewer dropped frames.\"}")
                   .arg(product_)
                   .arg(port)
                   .arg(Sha256(STAND_IN_SETUP_EXE))
                   .arg(QFileInfo(STAND_IN_SETUP_EXE).size())
                   .toUtf8());
  }

  // Starts the installed UpDate.exe from the caller's folder, as the outside client does, in a
  // mount namespace whose system certificate folder is `trusted`.
  std::unique_ptr<platform::Process> StartUpdate(const QString& trusted,
                                                 const std::string& display) {
    platform::ProcessStartInfo info;
    info.program = "/usr/bin/unshare";
    info.arguments = {"--mount",
                      "/bin/sh",
                      "-c",
                      "mount --bind \"$0\" /etc/ssl/certs && exec \"$@\"",
                      trusted.toStdString(),
                      (install_ + "/UpDate.exe").toStdString(),
                      "-i",
                      "info.json",
                      "--ready-event",
                      kReadyEvent};
    info.workingFolder = caller_.toStdString();
    info.replaceEnvironment = true;
    for (char** entry = environ; *entry; ++entry) {
      const std::string text = *entry;
      if (text.rfind("HOME=", 0) != 0 && text.rfind("XDG_DATA_HOME=", 0) != 0 &&
          text.rfind("DISPLAY=", 0) != 0 && text.rfind("QT_QPA_PLATFORM=", 0) != 0)
        info.environment.push_back(text);
    }
    info.environment.push_back("HOME=" + home_.toStdString());
    info.environment.push_back("DISPLAY=" + display);
    info.environment.push_back("QT_QPA_PLATFORM=xcb");
    return platform::Process::Start(info);
  }

  // The stage that the window saved last; none while there is none.
  std::optional<UpdateStage> SavedStage() const {
    QFile state(recoveryStatePath(working_));
    if (!state.open(QIODevice::ReadOnly))
      return std::nullopt;
    const QRegularExpressionMatch m =
        QRegularExpression("^stage=(\\d+)\\s*$", QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(state.readAll()));
    if (!m.hasMatch())
      return std::nullopt;
    return stageFromNumber(m.captured(1).toInt());
  }

  // Waits for the stage, and stops early at a stage where a sound update never passes.
  bool WaitForStage(UpdateStage stage) {
    const QList<UpdateStage> offTrack = {
        UpdateStage::kDownloadFailed,   UpdateStage::kDownloadCancelled,
        UpdateStage::kUninstallBlocked, UpdateStage::kInstallNotConfirmed,
        UpdateStage::kUninstallDelayed, UpdateStage::kInstalledUnverified,
        UpdateStage::kDriverIssue,      UpdateStage::kRestartRequired};
    std::optional<UpdateStage> now;
    const bool ended = QTest::qWaitFor(
        [&] {
          now = SavedStage();
          return now && (*now == stage || offTrack.contains(*now));
        },
        kStepMs);
    return ended && now == stage;
  }

  // Waits until a picture of the screen passes `shows`; that picture, or a null one.
  template <typename Shows>
  QImage WaitForPicture(XScreen* screen, Shows shows) {
    QImage picture;
    const bool seen = QTest::qWaitFor(
        [&] {
          picture = screen->Grab();
          return !picture.isNull() && shows(picture);
        },
        kStepMs);
    return seen ? picture : QImage();
  }

  std::string Diagnosis() const {
    const std::optional<UpdateStage> saved = SavedStage();
    return "stage " + (saved ? std::to_string(stageNumber(*saved)) : std::string("none")) +
           "\ndebugger output:\n" +
           testing_support::ReadFileText(platform::DebugOutputListenerFile()) +
           "stand-in setup runs:\n" +
           testing_support::ReadFileText((root_ + "/stand-in-setup.log").toStdString());
  }

  testing_support::TempFolder folder_{"tolvane-whole-update-"};
  QString root_, install_, product_, home_, caller_, working_;
  std::optional<testing_support::ScopedEnvironmentVariable> machine_;  // names root_
  std::unique_ptr<platform::Process> panel_;  // the staged RenewPanel, once it runs
};

TEST_F(WholeUpdateTest, FromUpDateThroughClicksOnTheWindowToTheFinalChecks) {
  if (testing_support::RunProgram("/usr/bin/unshare", {"--mount", "true"}).exitCode != 0)
    GTEST_SKIP() << "making a mount namespace needs root";
  testing_support::XvfbServer display(800, 600);
  std::string error;
  ASSERT_TRUE(display.Start(&error)) << error;
  const auto screen = XScreen::Open(display.Display());
  ASSERT_NE(screen, nullptr);

  // The certificate, and a certificate folder holding only it under its hashed name.
  const QString base = QString::fromStdString(folder_.path());
  const auto made = outside::TestCertificate::Make(base);
  ASSERT_TRUE(made.ok()) << made.error.toStdString();
  const QString trusted = base + "/trusted";
  ASSERT_TRUE(QDir().mkpath(trusted));
  ASSERT_TRUE(QFile::copy(made.certificatePath, trusted + "/test-cert.pem"));
  const auto rehash =
      testing_support::RunProgram("/usr/bin/openssl", {"rehash", trusted.toStdString()});
  ASSERT_EQ(rehash.exitCode, 0) << rehash.err;
  outside::HttpsTestServer server(made.certificate, made.key);
  ASSERT_TRUE(server.Start());
  QFile setup(STAND_IN_SETUP_EXE);
  ASSERT_TRUE(setup.open(QIODevice::ReadOnly));
  server.setPayload(setup.readAll());
  WriteInfo(server.port());

  // UpDate stages the window program and ends once the window is up.
  const auto ready = platform::NamedEvent::Create(kReadyEvent, true, false);
  ASSERT_NE(ready, nullptr);
  const auto update = StartUpdate(trusted, display.Display());
  ASSERT_NE(update, nullptr);
  ASSERT_EQ(update->Wait(kStepMs), platform::kWaitObject0);
  uint32_t updateExit = 999;
  update->GetExitCode(&updateExit);
  ASSERT_EQ(updateExit, 0u) << Diagnosis();
  ASSERT_EQ(ready->Wait(kStepMs), platform::kWaitObject0) << Diagnosis();
  const auto panels = platform::FindProcessesByImageName("RenewPanel.exe");
  for (pid_t pid : panels) {
    if (platform::ProcessImagePath(pid) == (working_ + "/RenewPanel.exe").toStdString())
      panel_ = platform::Process::Open(pid);
  }
  ASSERT_NE(panel_, nullptr) << "the staged copy runs";

  // The offer: "Download update".
  QImage picture = WaitForPicture(
      screen.get(), [](const QImage& p) { return IsButton(BoundsOf(p, kPrimaryButton)); });
  ASSERT_FALSE(picture.isNull()) << Diagnosis();
  EXPECT_EQ(SavedStage(), UpdateStage::kOffer);
  ASSERT_TRUE(screen->Click(BoundsOf(picture, kPrimaryButton).center()));

  // Downloaded and verified: "Uninstall now", once the window shows it.
  ASSERT_TRUE(WaitForStage(UpdateStage::kReadyToUninstall)) << Diagnosis();
  EXPECT_EQ(server.requestCount("/exact"), 1);
  picture = WaitForPicture(screen.get(), [](const QImage& p) {
    return IsButton(BoundsOf(p, kPrimaryButton)) && !BoundsOf(p, kSuccessStatus).isEmpty();
  });
  ASSERT_FALSE(picture.isNull()) << Diagnosis();
  ASSERT_TRUE(screen->Click(BoundsOf(picture, kPrimaryButton).center()));

  // The old version goes, the new one comes, and the checks find all in order.
  ASSERT_TRUE(WaitForStage(UpdateStage::kInstalled)) << Diagnosis();
  picture = WaitForPicture(screen.get(), [](const QImage& p) {
    return IsButton(BoundsOf(p, kPrimaryButton)) && !BoundsOf(p, kSuccessStatus).isEmpty() &&
           BoundsOf(p, kSecondaryBorder).isEmpty();
  });
  ASSERT_FALSE(picture.isNull()) << "the window shows success with only its Done button";

  const QString app = product_ + "/Tolvane.exe";
  EXPECT_EQ(readInstalledVersion(app), "2.0.2");
  EXPECT_TRUE(findInstalledProductWithUninstaller(app).found);
  EXPECT_TRUE(probeVusbDevice(product_ + "/TolvaneDriver/driver/vhubdrv.inf").healthy);
  EXPECT_TRUE(probeAudioDevice(product_ + "/TolvaneDriver/VirtualAudioCable/vrtaucbl.inf").healthy);
  EXPECT_TRUE(isDaemonRunning());
  const RecoveryState saved = loadRecoveryState(recoveryStatePath(working_));
  EXPECT_TRUE(saved.wasUninstalled);
  EXPECT_EQ(saved.uninstallPid, 0u);
  EXPECT_FALSE(QFile::exists(working_ + "/Tolvane_setup.exe")) << "removed once all is well";
  EXPECT_FALSE(QFile::exists(working_ + "/Tolvane_setup.exe.part"));
  auto runOnce = platform::RegistryKey::Open(
      platform::RegistryHive::kCurrentUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
      platform::kKeyRead);
  uint32_t type = 0;
  std::vector<uint8_t> data;
  EXPECT_FALSE(runOnce && runOnce->QueryValue("TolvaneUpdaterV2", &type, &data));
  // The old uninstaller ran once, keeping the drivers, then the new setup into the same folder.
  EXPECT_EQ(testing_support::ReadFileText((root_ + "/stand-in-setup.log").toStdString()),
            "setup /DIR=" + product_.toStdString() +
                "\n"
                "uninstall /VERYSILENT /NORESTART /LOG /TOLVA_KEEP_VUSB=1 /TOLVA_KEEP_AUDIO=1\n"
                "setup /DIR=" +
                product_.toStdString() + " /LOG\n");

  // "Done" closes the window and ends the program, and with it the user's UI mutex.
  ASSERT_TRUE(screen->Click(BoundsOf(picture, kPrimaryButton).center()));
  EXPECT_EQ(panel_->Wait(kStepMs), platform::kWaitObject0);
  EXPECT_EQ(platform::NamedMutex::Open(platform::WideToUtf8(userScopedName(L"UI"))), nullptr);
}

}  // namespace
}  // namespace updater
