#include "updater/stages/UpdaterWidget.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/ElevatedRun.h"
#include "platform/LastError.h"
#include "platform/Process.h"
#include "updater/core/CommandLineText.h"
#include "updater/core/DeviceProbe.h"
#include "updater/core/InstalledProduct.h"
#include "updater/core/RecoveryState.h"
#include "updater/core/SystemServices.h"
#include "updater/download/InstallerVerification.h"

namespace updater {
namespace {

const char kUninstallParameters[] =
    "/VERYSILENT /NORESTART /LOG /TOLVA_KEEP_VUSB=1 /TOLVA_KEEP_AUDIO=1";

const char kStillRemoving[] =
    "The old uninstaller is still removing files. Try again later or restart Windows.";
const char kRecoveryNotRegistered[] =
    "Could not register installation recovery. Check your registry permissions.";
const char kSetupNotSaved[] =
    "Could not save recovery state, so setup was not started. Check the working directory "
    "permissions and disk space.";

}  // namespace

bool isPathInside(const QString& base, const QString& path) {
  if (base.isEmpty() || path.isEmpty())
    return false;
  QString cleanBase = QDir::cleanPath(base);
  const QString cleanPath = QDir::cleanPath(path);
  if (cleanBase.compare(cleanPath, Qt::CaseInsensitive) == 0)
    return true;
  if (!cleanBase.endsWith('/'))
    cleanBase += '/';
  return cleanPath.startsWith(cleanBase, Qt::CaseInsensitive);
}

QString installedVersionMismatchText(const QString& appPath, const QString& expected) {
  const QString installed = readInstalledVersion(appPath);
  if (!installed.isEmpty()) {
    return QStringLiteral(
               "Setup completed and installed version %1, but this update expected %2. Check the "
               "installer package.")
        .arg(installed, expected);
  }
  return QStringLiteral(
             "Setup completed, but the installed version could not be read from config.ini. "
             "Expected %1. Check the installer package.")
      .arg(expected);
}

UpdaterWidget::UpdaterWidget(const UpdateInfo& info,
                             bool resume,
                             QWidget* parent,
                             bool persist,
                             const QString& workDir,
                             const Timeouts& timeouts)
    : UpdaterWindow(parent),
      appPath_(info.app_path),
      newVersion_(info.new_version),
      installerUrl_(info.installer_url),
      installerSha256_(info.installer_sha256),
      installerSize_(info.installer_size),
      memo_(info.memo),
      workDir_(workDir.isEmpty() ? QCoreApplication::applicationDirPath() : workDir),
      persist_(persist),
      download_(new InstallerDownload(this)),
      timeouts_(timeouts) {
  partPath_ = workDir_ + "/Tolvane_setup.exe.part";
  installerPath_ = workDir_ + "/Tolvane_setup.exe";
  originalDir_ = appPath_.isEmpty() ? QString() : QFileInfo(appPath_).absolutePath();
  pollTimer_.setInterval(timeouts_.pollMs);

  connect(download_, &InstallerDownload::started, this, [this] {
    bytesReceived_ = 0;
    setStage(1, QString());
  });
  connect(download_, &InstallerDownload::progress, this, [this](qint64 bytes) {
    bytesReceived_ = bytes;
    render();
  });
  connect(download_, &InstallerDownload::verifying, this, [this] { setStage(2, QString()); });
  connect(download_, &InstallerDownload::ended, this,
          [this](InstallerDownload::Outcome outcome, const QString& message) {
            if (outcome == InstallerDownload::Outcome::kSaved) {
              savedInstaller_ = false;
              setStage(wasUninstalled_ ? 8 : 3, QString());  // T12
            } else if (outcome == InstallerDownload::Outcome::kCancelled) {
              setStage(5, QString());  // T9
            } else {
              setStage(4, message);  // T6, T7, T10, T13 to T15
            }
          });

  if (!persist_) {
    setStage(0, QString());  // T1: nothing acts, nothing is saved
    return;
  }
  connect(this, &UpdaterWindow::primaryClicked, this, &UpdaterWidget::onPrimary);
  connect(this, &UpdaterWindow::secondaryClicked, this, &UpdaterWidget::onSecondary);
  connect(&pollTimer_, &QTimer::timeout, this, &UpdaterWidget::onProcessPoll);

  if (resume) {
    resumeFromRecoveryState();
  } else if (isInsideOldInstallation()) {
    unsafe_ = true;
    setStage(7,
             "The updater is inside the old app's installation folder. Start it through "
             "UpDate.exe instead.");  // T5
  } else if (installedVersionEquals(appPath_, newVersion_)) {
    checkInstallation();
  } else if (QFile::exists(installerPath_)) {
    verifyInstallerAsync(&UpdaterWidget::continueAfterStartupVerification);  // T3
  } else {
    setStage(0, QString());  // T2
  }
}

UpdaterWidget::~UpdaterWidget() {
  if (cancelFlag_)
    cancelFlag_->store(true);
}

void UpdaterWidget::setStage(int stage, const QString& message) {
  stage_ = stage;
  message_ = message;
  if (persist_) {
    RecoveryState s;
    s.stage = stage_;
    s.appPath = appPath_;
    s.newVersion = newVersion_;
    s.installerUrl = installerUrl_;
    s.installerSha256 = installerSha256_;
    s.installerSize = installerSize_;
    s.memo = memo_;
    s.originalDir = originalDir_;
    s.uninstallExe = uninstallExe_;
    s.wasUninstalled = wasUninstalled_;
    s.uninstallLaunched = uninstallLaunched_;
    s.uninstallPid = uninstallPid_;
    s.uninstallStartTime = uninstallStartTime_;
    lastSaveOk_ = saveRecoveryState(recoveryStatePath(workDir_), s);
  }
  render();
  emit stageChanged(stage_);
}

void UpdaterWidget::render() {
  StageView view;
  view.stage = stage_;
  view.message = message_;
  view.newVersion = newVersion_;
  view.memo = memo_;
  view.bytesReceived = bytesReceived_;
  view.installerSize = installerSize_;
  view.wasUninstalled = wasUninstalled_;
  view.uninstallLaunched = uninstallLaunched_;
  view.savedInstaller = savedInstaller_;
  view.filesRemain = filesRemain_;
  view.unsafe = unsafe_;
  view.recoveryDamaged = recoveryDamaged_;
  view.resumeRegistered = resumeRegistered_;
  view.lastSaveOk = lastSaveOk_;
  view.persist = persist_;
  // The looks at the machine only the stages that show them need (a download renders often).
  if (stage_ == 10)
    view.installerFileExists = QFile::exists(installerPath_);
  if (stage_ == 7) {
    view.oldProductPresent = isProductRegistered(appPath_) || QFile::exists(appPath_);
    view.usableUninstaller = findInstalledProductWithUninstaller(appPath_).found;
    view.uninstallExeExists = !uninstallExe_.isEmpty() && QFile::exists(uninstallExe_);
  }
  renderStage(view);
}

bool UpdaterWidget::registerResumeAtSignIn() {
  resumeRegistered_ =
      setResumeAtSignIn(quoteArgument(QCoreApplication::applicationFilePath()) + " --resume");
  return resumeRegistered_;
}

void UpdaterWidget::unregisterResume() {
  removeResumeAtSignIn();
  resumeRegistered_ = false;
}

bool UpdaterWidget::oldInstallationPresent() const {
  return isProductRegistered(appPath_) || QFile::exists(appPath_) ||
         (!uninstallExe_.isEmpty() && QFile::exists(uninstallExe_));
}

void UpdaterWidget::onPrimary() {
  switch (stage_) {
    case 0:
    case 4:
    case 5:
      startDownload();
      break;
    case 3:
    case 7:
      beginUninstallStep();
      break;
    case 8:
      openInstaller();
      break;
    case 10:
      if (recoveryDamaged_)
        break;
      if (QFile::exists(installerPath_))
        openInstaller();
      else
        startDownload();
      break;
    case 11:
    case 13:
    case 18:
    case 19:
      close();
      break;
    default:
      break;
  }
}

void UpdaterWidget::onSecondary() {
  if (stage_ == 1)
    download_->cancel();  // ends in stage 5 before it returns
  else
    close();
}

void UpdaterWidget::cancelDownloadForClose() {
  if (download_->running())
    download_->cancel();
}

void UpdaterWidget::autoStartManualUpdate() {
  if (!persist_)
    return;
  if (stage_ == 2 && verifying_)
    manualStartRequested_ = true;
  else if (stage_ == 0)
    startDownload();
}

void UpdaterWidget::startDownload() {
  DownloadTarget target;
  target.url = installerUrl_;
  target.sha256 = installerSha256_;
  target.size = installerSize_;
  target.workDir = workDir_;
  target.partPath = partPath_;
  target.installerPath = installerPath_;
  savedInstaller_ = false;
  download_->startDownload(target);
}

void UpdaterWidget::verifyInstallerAsync(Continuation continuation) {
  setStage(2, QString());
  if (cancelFlag_)
    cancelFlag_->store(true);
  cancelFlag_ = std::make_shared<std::atomic<bool>>(false);
  verifying_ = true;
  verifyInstallerInBackground(this, installerPath_, installerSize_, installerSha256_, cancelFlag_,
                              [this, continuation](bool ok, const QString& reason) {
                                verifying_ = false;
                                (this->*continuation)(ok, reason);
                              });
}

void UpdaterWidget::continueAfterStartupVerification(bool ok, const QString&) {
  if (ok) {
    savedInstaller_ = true;
    setStage(3, QString());  // T4
    return;
  }
  setStage(0, QString());  // T4a
  if (manualStartRequested_)
    startDownload();
}

void UpdaterWidget::resumeFromRecoveryState() {
  const RecoveryState s = loadRecoveryState(recoveryStatePath(workDir_));
  appPath_ = s.appPath;
  newVersion_ = s.newVersion;
  installerUrl_ = s.installerUrl;
  installerSha256_ = s.installerSha256;
  installerSize_ = s.installerSize;
  memo_ = s.memo;
  originalDir_ = s.originalDir;
  uninstallExe_ = s.uninstallExe;
  wasUninstalled_ = s.wasUninstalled;
  uninstallLaunched_ = s.uninstallLaunched;
  uninstallPid_ = s.uninstallPid;
  uninstallStartTime_ = s.uninstallStartTime;
  if (!isRecoveryStateSound(s)) {
    recoveryDamaged_ = true;
    setStage(10,
             "Recovery information is damaged. The update cannot continue safely. Reinstall "
             "Tolvane from an official source.");  // T30
    return;
  }
  if (installedVersionEquals(appPath_, newVersion_)) {
    checkInstallation();
    return;
  }
  const bool registered = isProductRegistered(appPath_);
  const bool present = registered || QFile::exists(appPath_);
  if (s.stage == 13 && registered && QFile::exists(appPath_)) {
    unregisterResume();
    setStage(13, installedVersionMismatchText(appPath_, newVersion_));  // T47
    return;
  }
  const bool incomplete = wasUninstalled_ && present;
  wasUninstalled_ = wasUninstalled_ || !present;
  if ((wasUninstalled_ || uninstallLaunched_) && !registerResumeAtSignIn()) {
    setStage(wasUninstalled_ ? 10 : 7,
             "Could not register recovery for your next sign-in. Start the updater manually "
             "later.");  // T48
    return;
  }
  if (uninstallLaunched_ && uninstallPid_ != 0 && uninstallStartTime_ != 0) {
    std::unique_ptr<platform::Process> process =
        platform::Process::Open(static_cast<pid_t>(uninstallPid_));
    // The same process only when its creation time matches too: ids are reused.
    if (process && platform::ProcessCreationTime(process->pid()) == uninstallStartTime_ &&
        process->Wait(0) == platform::kWaitTimeout) {
      processCreation_ = uninstallStartTime_;
      watch(std::move(process), 1, true);
      uninstallTimer_.restart();
      setStage(12, QString());  // T49
      return;
    }
  }
  if (!present) {
    if (!uninstallExe_.isEmpty() && QFile::exists(uninstallExe_)) {
      setStage(7, kStillRemoving);  // T50
      return;
    }
    uninstallExe_.clear();
  }
  if (uninstallLaunched_ && !wasUninstalled_ && present) {
    setStage(7,
             "The previous uninstall was interrupted or did not finish. Check the old "
             "installation before retrying.");  // T51
    return;
  }
  const bool oldPresent = present;
  verifying_ = true;
  setStage(2, QString());  // T52
  if (cancelFlag_)
    cancelFlag_->store(true);
  cancelFlag_ = std::make_shared<std::atomic<bool>>(false);
  verifyInstallerInBackground(
      this, installerPath_, installerSize_, installerSha256_, cancelFlag_,
      [this, incomplete, oldPresent](bool ok, const QString& reason) {
        verifying_ = false;
        if (!ok) {
          setStage(4, "The installer must be downloaded again: " + reason);  // T56
        } else if (incomplete) {
          setStage(10,
                   "The old version was removed, but the new "
                   "installation is incomplete. Reopen the installer to "
                   "finish setup.");  // T53
        } else if (oldPresent) {
          savedInstaller_ = true;
          setStage(3, QString());  // T54
        } else {
          savedInstaller_ = false;
          setStage(8,
                   "The old version was removed. You can continue "
                   "installing.");  // T55
        }
      });
}

void UpdaterWidget::checkInstallation() {
  const QString folder = QFileInfo(appPath_).absolutePath();
  const DeviceProbe vusb = probeVusbDevice(folder + "/TolvaneDriver/driver/vhubdrv.inf");
  int stage;
  bool clean = false;
  if (vusb.healthy) {
    const DeviceProbe audio =
        probeAudioDevice(folder + "/TolvaneDriver/VirtualAudioCable/vrtaucbl.inf");
    if (audio.healthy) {
      clean = isDaemonRunning();
      stage = clean ? 11 : 19;  // T44, T45
    } else {
      stage = audio.pendingRemoval ? 19 : 18;  // T45, T46
    }
  } else {
    stage = vusb.pendingRemoval ? 19 : 18;
  }
  unregisterResume();
  setStage(stage, QString());
  if (clean) {
    QFile::remove(installerPath_);
    QFile::remove(partPath_);
  }
}

void UpdaterWidget::beginUninstallStep() {
  if (installedVersionEquals(appPath_, newVersion_)) {
    checkInstallation();  // T16
  } else if (isInsideOldInstallation()) {
    unsafe_ = true;
    setStage(7,
             "The updater is inside the old app's installation folder. Start it through "
             "UpDate.exe instead.");  // T5
  } else if (isProductRegistered(appPath_) || QFile::exists(appPath_) || uninstallExe_.isEmpty() ||
             !QFile::exists(uninstallExe_)) {
    verifyInstallerAsync(&UpdaterWidget::continueToUninstall);  // T18
  } else {
    setStage(7, kStillRemoving);  // T17
  }
}

void UpdaterWidget::continueToUninstall(bool ok, const QString& reason) {
  if (!ok) {
    setStage(4, "The installer has changed: " + reason);  // T19
    return;
  }
  startUninstall();
}

void UpdaterWidget::startUninstall() {
  const InstalledProduct product = findInstalledProductWithUninstaller(appPath_);
  if (product.found) {
    wasUninstalled_ = false;
    uninstallExe_ = product.uninstaller;
    if (!validateVusbKeepMarker(product) || !validateAudioKeepMarker(product)) {
      setStage(7,
               "The installed uninstaller cannot safely preserve the virtual input and audio "
               "drivers. Repair this installation before updating.");  // T20
      return;
    }
    if (!registerResumeAtSignIn()) {
      setStage(7, "Could not register installation recovery. Uninstall has not started.");  // T21
      return;
    }
    const bool previous = uninstallLaunched_;
    uninstallLaunched_ = true;
    uninstallPid_ = 0;
    uninstallStartTime_ = 0;
    setStage(6, QString());  // T22
    if (!lastSaveOk_) {
      uninstallLaunched_ = previous;
      if (!previous)
        unregisterResume();
      setStage(7,
               "Could not save recovery state, so uninstall was not started. Check the working "
               "directory permissions and disk space.");  // T23
      return;
    }
    std::unique_ptr<platform::Process> process =
        platform::ShellRunElevated(product.uninstaller.toStdString(), kUninstallParameters,
                                   product.installLocation.toStdString(), platform::kSwHide);
    if (!process) {
      const uint32_t error = platform::GetLastError();
      uninstallLaunched_ = previous;
      if (!previous)
        unregisterResume();
      setStage(3, "Uninstall did not start: " + windowsErrorText(error));  // T24
      return;
    }
    uninstallPid_ = static_cast<quint32>(process->pid());
    uninstallStartTime_ = platform::ProcessCreationTime(process->pid());
    processCreation_ = uninstallStartTime_;
    setStage(6, QString());  // saves the process's identity for a resumed window
    watch(std::move(process), 1, false);
    uninstallTimer_.restart();
    return;
  }
  if (QFile::exists(appPath_) || isProductRegistered(appPath_)) {
    setStage(7,
             "No usable Inno Setup uninstaller was found. Close the updater and reinstall "
             "Tolvane manually.");  // T25
    return;
  }
  wasUninstalled_ = true;
  uninstallExe_.clear();
  if (!registerResumeAtSignIn()) {
    setStage(10, kRecoveryNotRegistered);  // T26
    return;
  }
  setStage(8, QString());  // T27
  if (lastSaveOk_)
    openInstaller();
  else
    setStage(10, kSetupNotSaved);  // T28
}

void UpdaterWidget::watch(std::unique_ptr<platform::Process> process, int kind, bool adopted) {
  process_ = std::move(process);
  processKind_ = kind;
  processAdopted_ = adopted;
  pollTimer_.start();
}

void UpdaterWidget::onProcessPoll() {
  if (process_) {
    const uint32_t wait = process_->Wait(0);
    if (wait == platform::kWaitTimeout || wait == platform::kWaitFailed) {
      // A failed wait says nothing about how the process ended: keep watching it.
      if (processKind_ == 1 && stage_ == 6 && uninstallTimer_.isValid() &&
          uninstallTimer_.elapsed() > timeouts_.uninstallDelayedMs) {
        setStage(12, QString());  // T29
      }
      return;
    }
    uint32_t code = 1;
    if (processAdopted_) {
      // Started by an earlier run: only the elevation record knows the exit code.
      if (!platform::RecordedElevatedExitCode(process_->pid(), processCreation_, &code))
        code = 1;
    } else if (!process_->GetExitCode(&code)) {
      code = 1;
    }
    process_.reset();
    onProcessExited(code);
    return;
  }
  if (cleanupWaiting_) {
    if (oldInstallationPresent()) {
      if (cleanupTimer_.elapsed() > timeouts_.cleanupWaitMs) {
        cleanupWaiting_ = false;
        setStage(7,
                 "Uninstall cleanup took longer than 30 seconds. A restart may be needed. The "
                 "installer was kept.");  // T32
      }
      return;
    }
    cleanupWaiting_ = false;
    wasUninstalled_ = true;
    uninstallExe_.clear();
    setStage(8, QString());  // T33
    openInstaller();
    return;
  }
  pollTimer_.stop();
}

void UpdaterWidget::onProcessExited(uint32_t exitCode) {
  const int kind = processKind_;
  processKind_ = 0;
  if (kind == 1) {
    uninstallPid_ = 0;
    uninstallStartTime_ = 0;
    if (exitCode == 0) {
      cleanupWaiting_ = true;
      cleanupTimer_.restart();
      return;
    }
    setStage(7, QStringLiteral("The uninstaller exited with code %1. The old version may be "
                               "partly removed; try again or check the uninstall log.")
                    .arg(exitCode));  // T31
    return;
  }
  if (kind == 2) {
    if (exitCode != 0) {
      setStage(10, QStringLiteral("Setup exited with code %1. It may have been canceled or failed.")
                       .arg(exitCode));  // T40
    } else if (installedVersionEquals(appPath_, newVersion_)) {
      checkInstallation();  // T41
    } else if (isProductRegistered(appPath_) && QFile::exists(appPath_)) {
      unregisterResume();
      setStage(13, installedVersionMismatchText(appPath_, newVersion_));  // T42
    } else {
      setStage(10,
               "Setup closed, but Tolvane was not found in the expected installation folder. "
               "Check the folder selected in setup.");  // T43
    }
  }
}

void UpdaterWidget::openInstaller() {
  if (process_ || setupLaunchPending_)
    return;
  if (wasUninstalled_ && !registerResumeAtSignIn()) {
    setStage(10, kRecoveryNotRegistered);  // T34
    return;
  }
  verifyInstallerAsync(&UpdaterWidget::continueToSetupWizard);  // T35
}

void UpdaterWidget::continueToSetupWizard(bool ok, const QString& reason) {
  if (!ok) {
    QFile::remove(installerPath_);
    setStage(4, "The installer has changed: " + reason);  // T36
    return;
  }
  startSetupWizard();
}

void UpdaterWidget::startSetupWizard() {
  const QString parameters = "/DIR=" + quoteArgument(originalDir_) + " /LOG";
  const QDir original(originalDir_);
  filesRemain_ =
      original.exists() && !original.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty();
  setStage(9, QString());  // T37
  if (!lastSaveOk_) {
    setStage(10, kSetupNotSaved);  // T38
    return;
  }
  setupLaunchPending_ = true;
  QTimer::singleShot(timeouts_.setupLaunchDelayMs, this,
                     [this, parameters] { launchSetupWizard(parameters); });
}

void UpdaterWidget::launchSetupWizard(const QString& parameters) {
  setupLaunchPending_ = false;
  std::unique_ptr<platform::Process> process =
      platform::ShellRunElevated(installerPath_.toStdString(), parameters.toStdString(),
                                 workDir_.toStdString(), platform::kSwShowNormal);
  if (!process) {
    setStage(10, "Could not open the setup wizard: " +
                     windowsErrorText(platform::GetLastError()));  // T39
    return;
  }
  watch(std::move(process), 2, false);
}

bool UpdaterWidget::isInsideOldInstallation() const {
  if (isPathInside(QFileInfo(originalDir_).absoluteFilePath(),
                   QFileInfo(workDir_).absoluteFilePath()))
    return true;
  // Through links: a path that does not exist has no canonical form and never matches.
  return isPathInside(QFileInfo(originalDir_).canonicalFilePath(),
                      QFileInfo(workDir_).canonicalFilePath());
}

}  // namespace updater
