/*
 * Drives one update through its stages: offer, download and verification, uninstall of the old
 * version, setup of the new one, and a final check of the drivers and service. Every transition
 * goes through setStage, which records the stage in saved_, saves the recovery state when persist_
 * is set, and emits viewChanged and stageChanged. The window reads the result through view() and
 * acts through primary() and secondary(). Verification runs in the background and continues
 * through a continuation. The uninstaller and setup processes are watched by a poll timer, which
 * also waits for the old files to vanish. On resume, the installed version, the flags and the
 * process identity choose the stage again, not the saved stage.
 */
#include "updater/stages/UpdateStageMachine.h"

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

// Runs the old uninstaller silently, without restart, with a log, and asks it to keep the input
// and audio drivers.
const char kUninstallParameters[] =
    "/VERYSILENT /NORESTART /LOG /TOLVA_KEEP_VUSB=1 /TOLVA_KEEP_AUDIO=1";

const char kStillRemoving[] =
    "The old uninstaller is still removing files. Try again later or restart Windows.";
const char kRecoveryNotRegistered[] =
    "Could not register installation recovery. Check your registry permissions.";
const char kSetupNotSaved[] =
    "Could not save recovery state, so setup was not started. Check the working directory "
    "permissions and disk space.";
const char kInsideOldInstallation[] =
    "The updater is inside the old app's installation folder. Start it through UpDate.exe "
    "instead.";

// An empty work folder falls back to the executable's own folder.
QString WorkFolder(const QString& workDir) {
  return workDir.isEmpty() ? QCoreApplication::applicationDirPath() : workDir;
}

}  // namespace

// True when path equals base or lies under it, after cleaning both and comparing without regard to
// case. Empty inputs are never inside.
bool isPathInside(const QString& base, const QString& path) {
  if (base.isEmpty() || path.isEmpty())
    return false;
  QString cleanBase = QDir::cleanPath(base);
  const QString cleanPath = QDir::cleanPath(path);
  if (cleanBase.compare(cleanPath, Qt::CaseInsensitive) == 0)
    return true;
  // The trailing slash keeps siblings with a common prefix out. For example, base "C:/App" becomes
  // "C:/App/", which "C:/App2/x" does not start with. A base that already ends in a slash, such as
  // "/", is left as it is.
  if (!cleanBase.endsWith('/'))
    cleanBase += '/';
  return cleanPath.startsWith(cleanBase, Qt::CaseInsensitive);
}

// Builds the message for a setup that succeeded with another version installed. The wording
// changes when the installed version reads as empty.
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

// Copies the update information into saved_, which is what setStage saves. originalDir is the
// app's folder; setup is pointed at it, and the work folder must not lie inside it.
UpdateStageMachine::UpdateStageMachine(const UpdateInfo& info,
                                       bool persist,
                                       const QString& workDir,
                                       const Timeouts& timeouts)
    : persist_(persist),
      workDir_(WorkFolder(workDir)),
      partPath_(workDir_ + "/Tolvane_setup.exe.part"),
      installerPath_(workDir_ + "/Tolvane_setup.exe"),
      download_(new InstallerDownload(this)),
      timeouts_(timeouts) {
  saved_.appPath = info.app_path;
  saved_.newVersion = info.new_version;
  saved_.installerUrl = info.installer_url;
  saved_.installerSha256 = info.installer_sha256;
  saved_.installerSize = info.installer_size;
  saved_.memo = info.memo;
  saved_.originalDir =
      info.app_path.isEmpty() ? QString() : QFileInfo(info.app_path).absolutePath();
  // Only watch() starts the timer, and onProcessPoll stops it when nothing is left to watch or
  // wait for.
  pollTimer_.setInterval(timeouts_.pollMs);

  connect(download_, &InstallerDownload::started, this, [this] {
    // Reset at each start so that the progress of an earlier attempt is not shown.
    bytesReceived_ = 0;
    setStage(UpdateStage::kDownloading, QString());
  });
  connect(download_, &InstallerDownload::progress, this, [this](qint64 bytes) {
    bytesReceived_ = bytes;
    // Progress changes only the view, not the stage, so no state is saved for each chunk.
    emit viewChanged();
  });
  connect(download_, &InstallerDownload::verifying, this,
          [this] { setStage(UpdateStage::kVerifying, QString()); });
  connect(download_, &InstallerDownload::ended, this,
          [this](InstallerDownload::Outcome outcome, const QString& message) {
            if (outcome == InstallerDownload::Outcome::kSaved) {
              // A saved download leads to kInstallPending when the old version is already gone,
              // and to kReadyToUninstall otherwise. savedInstaller is false because this file was
              // just downloaded, not left by an earlier run.
              findings_.savedInstaller = false;
              setStage(saved_.wasUninstalled ? UpdateStage::kInstallPending
                                             : UpdateStage::kReadyToUninstall,
                       QString());
            } else if (outcome == InstallerDownload::Outcome::kCancelled) {
              setStage(UpdateStage::kDownloadCancelled, QString());
            } else {
              setStage(UpdateStage::kDownloadFailed, message);
            }
          });
  connect(&pollTimer_, &QTimer::timeout, this, &UpdateStageMachine::onProcessPoll);
}

// Raises the cancel flag of any verification still running in the background.
UpdateStageMachine::~UpdateStageMachine() {
  if (cancelFlag_)
    cancelFlag_->store(true);
}

// Chooses the first stage. A preview always offers, and a resume rebuilds from the saved state. A
// work folder inside the old installation blocks. An app already at the new version goes straight
// to the final checks. An installer left by an earlier run is verified and reused if sound.
// Otherwise the update is offered.
void UpdateStageMachine::start(bool resume) {
  if (!persist_) {
    setStage(UpdateStage::kOffer, QString());  // a preview: nothing is saved
  } else if (resume) {
    resumeFromRecoveryState();
  } else if (isInsideOldInstallation()) {
    setUnsafe();
  } else if (installedVersionEquals(saved_.appPath, saved_.newVersion)) {
    checkInstallation();
  } else if (QFile::exists(installerPath_)) {
    // A download of an earlier run may spare this one, if it is still sound.
    verifyInstallerAsync(
        [this](bool ok, const QString& reason) { continueAfterStartupVerification(ok, reason); });
  } else {
    setStage(UpdateStage::kOffer, QString());
  }
}

// The state is saved before listeners hear of the change, so lastSaveOk is current for them.
// Callers that must not go on without a saved state check it right after this call.
void UpdateStageMachine::setStage(UpdateStage stage, const QString& message) {
  saved_.stage = stage;
  message_ = message;
  if (persist_)
    findings_.lastSaveOk = saveRecoveryState(recoveryStatePath(workDir_), saved_);
  emit viewChanged();
  emit stageChanged(stage);
}

StageView UpdateStageMachine::view() const {
  StageView view;
  view.stage = saved_.stage;
  view.message = message_;
  view.newVersion = saved_.newVersion;
  view.memo = saved_.memo;
  view.bytesReceived = bytesReceived_;
  view.installerSize = saved_.installerSize;
  view.wasUninstalled = saved_.wasUninstalled;
  view.uninstallLaunched = saved_.uninstallLaunched;
  view.savedInstaller = findings_.savedInstaller;
  view.filesRemain = findings_.filesRemain;
  view.unsafe = findings_.unsafe;
  view.recoveryDamaged = findings_.recoveryDamaged;
  view.resumeRegistered = findings_.resumeRegistered;
  view.lastSaveOk = findings_.lastSaveOk;
  view.persist = persist_;
  // The looks at the machine only the stages that show them need (a download renders often).
  if (saved_.stage == UpdateStage::kInstallNotConfirmed)
    view.installerFileExists = QFile::exists(installerPath_);
  if (saved_.stage == UpdateStage::kUninstallBlocked) {
    view.oldProductPresent = isProductRegistered(saved_.appPath) || QFile::exists(saved_.appPath);
    view.usableUninstaller = findInstalledProductWithUninstaller(saved_.appPath).found;
    view.uninstallExeExists = !saved_.uninstallExe.isEmpty() && QFile::exists(saved_.uninstallExe);
  }
  return view;
}

// Registers this program, quoted, with --resume for the next sign-in. The result is kept in
// findings_ for the view.
bool UpdateStageMachine::registerResumeAtSignIn() {
  findings_.resumeRegistered =
      setResumeAtSignIn(quoteArgument(QCoreApplication::applicationFilePath()) + " --resume");
  return findings_.resumeRegistered;
}

void UpdateStageMachine::unregisterResume() {
  removeResumeAtSignIn();
  findings_.resumeRegistered = false;
}

// The old version counts as present when it is registered, its app file exists, or the remembered
// uninstaller file exists. The cleanup wait polls this.
bool UpdateStageMachine::oldInstallationPresent() const {
  return isProductRegistered(saved_.appPath) || QFile::exists(saved_.appPath) ||
         (!saved_.uninstallExe.isEmpty() && QFile::exists(saved_.uninstallExe));
}

void UpdateStageMachine::setUnsafe() {
  findings_.unsafe = true;
  setStage(UpdateStage::kUninstallBlocked, kInsideOldInstallation);
}

// The main button's action for each stage. It does nothing in a preview or in stages not listed,
// such as downloading, verifying, uninstalling or installing.
void UpdateStageMachine::primary() {
  if (!persist_)
    return;
  switch (saved_.stage) {
    case UpdateStage::kOffer:
    case UpdateStage::kDownloadFailed:
    case UpdateStage::kDownloadCancelled:
      startDownload();
      break;
    case UpdateStage::kReadyToUninstall:
    case UpdateStage::kUninstallBlocked:
      beginUninstallStep();
      break;
    case UpdateStage::kInstallPending:
      openInstaller();
      break;
    case UpdateStage::kInstallNotConfirmed:
      // A damaged state.ini leaves nothing safe to do but close.
      if (findings_.recoveryDamaged)
        break;
      // Reopens setup while the installer is still there, and otherwise downloads it again.
      if (QFile::exists(installerPath_))
        openInstaller();
      else
        startDownload();
      break;
    case UpdateStage::kInstalled:
    case UpdateStage::kInstalledUnverified:
    case UpdateStage::kDriverIssue:
    case UpdateStage::kRestartRequired:
      emit closeRequested();
      break;
    default:
      break;
  }
}

// During a download this cancels it; in every other stage it asks to close.
void UpdateStageMachine::secondary() {
  if (!persist_)
    return;
  if (saved_.stage == UpdateStage::kDownloading)
    download_->cancel();  // ends in kDownloadCancelled before it returns
  else
    emit closeRequested();
}

void UpdateStageMachine::cancelDownloadForClose() {
  if (download_->running())
    download_->cancel();
}

// If the startup check of an earlier installer is still running, the request is remembered and
// acted on only if that check fails. From the offer, the download starts at once.
void UpdateStageMachine::autoStartManualUpdate() {
  if (!persist_)
    return;
  if (saved_.stage == UpdateStage::kVerifying && pending_.verification)
    pending_.manualStart = true;
  else if (saved_.stage == UpdateStage::kOffer)
    startDownload();
}

void UpdateStageMachine::startDownload() {
  DownloadTarget target;
  target.url = saved_.installerUrl;
  target.sha256 = saved_.installerSha256;
  target.size = saved_.installerSize;
  target.workDir = workDir_;
  target.partPath = partPath_;
  target.installerPath = installerPath_;
  // The result will be a fresh download, so it no longer counts as left by an earlier run.
  findings_.savedInstaller = false;
  download_->startDownload(target);
}

// Each verification replaces the one before. The old flag is raised to cancel it, and a fresh flag
// goes to the new one. pending_.verification stays true until the callback runs.
void UpdateStageMachine::verifyInstallerAsync(VerificationContinuation continuation) {
  setStage(UpdateStage::kVerifying, QString());
  if (cancelFlag_)
    cancelFlag_->store(true);
  cancelFlag_ = std::make_shared<std::atomic<bool>>(false);
  pending_.verification = true;
  verifyInstallerInBackground(this, installerPath_, saved_.installerSize, saved_.installerSha256,
                              cancelFlag_, [this, continuation](bool ok, const QString& reason) {
                                // Cleared before the continuation runs, so a continuation that
                                // verifies again sets it anew.
                                pending_.verification = false;
                                continuation(ok, reason);
                              });
}

// A sound earlier installer skips the download. An unsound one falls back to the offer, and
// downloads at once if the user asked for it during the check.
void UpdateStageMachine::continueAfterStartupVerification(bool ok, const QString&) {
  if (ok) {
    findings_.savedInstaller = true;
    setStage(UpdateStage::kReadyToUninstall, QString());
    return;
  }
  setStage(UpdateStage::kOffer, QString());
  if (pending_.manualStart)
    startDownload();
}

// The order of checks matters. A damaged state stops everything, and the new version being
// installed goes to the checks. A reported mismatch is shown again. Then recovery is registered
// again, a live uninstaller is adopted, and a leftover uninstaller or an interrupted uninstall
// blocks. Otherwise the installer is verified before the update continues.
void UpdateStageMachine::resumeFromRecoveryState() {
  saved_ = loadRecoveryState(recoveryStatePath(workDir_));
  // The saved stage is not trusted: what is installed, the flags and the identity of the
  // uninstaller process decide. Only a reported version mismatch is shown again as it was.
  const UpdateStage savedStage = saved_.stage;
  if (!isRecoveryStateSound(saved_)) {
    findings_.recoveryDamaged = true;
    setStage(UpdateStage::kInstallNotConfirmed,
             "Recovery information is damaged. The update cannot continue safely. Reinstall "
             "Tolvane from an official source.");
    return;
  }
  if (installedVersionEquals(saved_.appPath, saved_.newVersion)) {
    checkInstallation();
    return;
  }
  const bool registered = isProductRegistered(saved_.appPath);
  const bool present = registered || QFile::exists(saved_.appPath);
  // A mismatch reported before is shown again only while that other version is still registered
  // and its app file exists.
  if (savedStage == UpdateStage::kInstalledUnverified && registered &&
      QFile::exists(saved_.appPath)) {
    // The update is over, so the sign-in registration is removed.
    unregisterResume();
    setStage(UpdateStage::kInstalledUnverified,
             installedVersionMismatchText(saved_.appPath, saved_.newVersion));
    return;
  }
  // True when the state records the uninstall as done but the product is present again.
  const bool incomplete = saved_.wasUninstalled && present;
  // An absent product counts as uninstalled even if the state never recorded it. With the flag
  // false and present false, the flag becomes true.
  saved_.wasUninstalled = saved_.wasUninstalled || !present;
  // Once the old version is gone or its uninstall has started, the run must come back at sign-in.
  // Without that registration it stops at a blocking stage.
  if ((saved_.wasUninstalled || saved_.uninstallLaunched) && !registerResumeAtSignIn()) {
    setStage(
        saved_.wasUninstalled ? UpdateStage::kInstallNotConfirmed : UpdateStage::kUninstallBlocked,
        "Could not register recovery for your next sign-in. Start the updater manually "
        "later.");
    return;
  }
  // A zero pid or start time means no process was recorded.
  if (saved_.uninstallLaunched && saved_.uninstallPid != 0 && saved_.uninstallStartTime != 0) {
    std::unique_ptr<platform::Process> process =
        platform::Process::Open(static_cast<pid_t>(saved_.uninstallPid));
    // The same process only when its creation time matches too: ids are reused.
    if (process && platform::ProcessCreationTime(process->pid()) == saved_.uninstallStartTime &&
        process->Wait(0) == platform::kWaitTimeout) {
      watched_.creation = saved_.uninstallStartTime;
      // Adopted, so its exit code is read from the elevation record and not from the handle.
      watch(std::move(process), ProcessKind::kUninstaller, true);
      uninstallTimer_.restart();
      setStage(UpdateStage::kUninstallDelayed, QString());
      return;
    }
  }
  if (!present) {
    // The product is gone but its uninstaller file remains, which is taken as an uninstall still
    // removing files.
    if (!saved_.uninstallExe.isEmpty() && QFile::exists(saved_.uninstallExe)) {
      setStage(UpdateStage::kUninstallBlocked, kStillRemoving);
      return;
    }
    // Nothing is left, so the uninstaller path is forgotten and oldInstallationPresent ignores it.
    saved_.uninstallExe.clear();
  }
  // The uninstall was started but never recorded as done, and the product is still present, so the
  // earlier run was cut off.
  if (saved_.uninstallLaunched && !saved_.wasUninstalled && present) {
    setStage(UpdateStage::kUninstallBlocked,
             "The previous uninstall was interrupted or did not finish. Check the old "
             "installation before retrying.");
    return;
  }
  // present and incomplete are taken now; the continuation decides once verification ends.
  verifyInstallerAsync([this, incomplete, present](bool ok, const QString& reason) {
    continueAfterResumeVerification(incomplete, present, ok, reason);
  });
}

// Priority order: a failed check asks for a new download, and an incomplete install asks to reopen
// setup. With the old version present the uninstall comes next; otherwise setup does.
void UpdateStageMachine::continueAfterResumeVerification(bool incomplete,
                                                         bool oldPresent,
                                                         bool ok,
                                                         const QString& reason) {
  if (!ok) {
    setStage(UpdateStage::kDownloadFailed, "The installer must be downloaded again: " + reason);
  } else if (incomplete) {
    setStage(UpdateStage::kInstallNotConfirmed,
             "The old version was removed, but the new installation is incomplete. Reopen the "
             "installer to finish setup.");
  } else if (oldPresent) {
    findings_.savedInstaller = true;
    setStage(UpdateStage::kReadyToUninstall, QString());
  } else {
    findings_.savedInstaller = false;
    setStage(UpdateStage::kInstallPending,
             "The old version was removed. You can continue installing.");
  }
}

// Probes the input driver first and the audio driver only if the input driver is healthy. A device
// pending removal asks for a restart, and any other unhealthy one is a driver issue. Healthy
// drivers without the running service also ask for a restart. Only kInstalled is clean. The update
// is over in every case, so the registration goes, and the downloaded files are deleted only when
// clean.
void UpdateStageMachine::checkInstallation() {
  const QString folder = QFileInfo(saved_.appPath).absolutePath();
  const DeviceProbe vusb = probeVusbDevice(folder + "/TolvaneDriver/driver/vhubdrv.inf");
  UpdateStage stage;
  bool clean = false;
  // A device waiting for its removal goes with a restart; any other unhealthy one needs a
  // reinstall.
  if (vusb.healthy) {
    const DeviceProbe audio =
        probeAudioDevice(folder + "/TolvaneDriver/VirtualAudioCable/vrtaucbl.inf");
    if (audio.healthy) {
      clean = isDaemonRunning();
      stage = clean ? UpdateStage::kInstalled : UpdateStage::kRestartRequired;
    } else {
      stage = audio.pendingRemoval ? UpdateStage::kRestartRequired : UpdateStage::kDriverIssue;
    }
  } else {
    stage = vusb.pendingRemoval ? UpdateStage::kRestartRequired : UpdateStage::kDriverIssue;
  }
  unregisterResume();
  setStage(stage, QString());
  if (clean) {
    QFile::remove(installerPath_);
    QFile::remove(partPath_);
  }
}

// Verifies again and uninstalls when the old product is there or no leftover uninstaller file is
// known. A leftover uninstaller file with no product means an earlier uninstall is still removing
// files.
void UpdateStageMachine::beginUninstallStep() {
  if (installedVersionEquals(saved_.appPath, saved_.newVersion)) {
    checkInstallation();
  } else if (isInsideOldInstallation()) {
    setUnsafe();
  } else if (isProductRegistered(saved_.appPath) || QFile::exists(saved_.appPath) ||
             saved_.uninstallExe.isEmpty() || !QFile::exists(saved_.uninstallExe)) {
    // The installer is verified once more: it must still be sound before the old version goes.
    verifyInstallerAsync(
        [this](bool ok, const QString& reason) { continueToUninstall(ok, reason); });
  } else {
    setStage(UpdateStage::kUninstallBlocked, kStillRemoving);
  }
}

void UpdateStageMachine::continueToUninstall(bool ok, const QString& reason) {
  if (!ok) {
    setStage(UpdateStage::kDownloadFailed, "The installer has changed: " + reason);
    return;
  }
  startUninstall();
}

void UpdateStageMachine::startUninstall() {
  const InstalledProduct product = findInstalledProductWithUninstaller(saved_.appPath);
  if (product.found) {
    saved_.wasUninstalled = false;
    saved_.uninstallExe = product.uninstaller;
    // Both keep markers must validate before the uninstaller runs, since it is asked to keep both
    // drivers.
    if (!validateVusbKeepMarker(product) || !validateAudioKeepMarker(product)) {
      setStage(UpdateStage::kUninstallBlocked,
               "The installed uninstaller cannot safely preserve the virtual input and audio "
               "drivers. Repair this installation before updating.");
      return;
    }
    if (!registerResumeAtSignIn()) {
      setStage(UpdateStage::kUninstallBlocked,
               "Could not register installation recovery. Uninstall has not started.");
      return;
    }
    // Saved as launched before it starts: a sign-out in between must still bring the updater back.
    const bool previous = saved_.uninstallLaunched;
    saved_.uninstallLaunched = true;
    saved_.uninstallPid = 0;
    saved_.uninstallStartTime = 0;
    setStage(UpdateStage::kUninstalling, QString());
    // lastSaveOk comes from the setStage just above. Without the saved launched flag the uninstall
    // does not start. The flag is rolled back, along with a registration made only for this
    // attempt.
    if (!findings_.lastSaveOk) {
      saved_.uninstallLaunched = previous;
      if (!previous)
        unregisterResume();
      setStage(UpdateStage::kUninstallBlocked,
               "Could not save recovery state, so uninstall was not started. Check the working "
               "directory permissions and disk space.");
      return;
    }
    std::unique_ptr<platform::Process> process =
        platform::ShellRunElevated(product.uninstaller.toStdString(), kUninstallParameters,
                                   product.installLocation.toStdString(), platform::kSwHide);
    if (!process) {
      // Read right away, before setStage saves a file.
      const uint32_t error = platform::GetLastError();
      saved_.uninstallLaunched = previous;
      if (!previous)
        unregisterResume();
      setStage(UpdateStage::kReadyToUninstall,
               "Uninstall did not start: " + windowsErrorText(error));
      return;
    }
    // The pid and creation time together identify the process when a later run resumes.
    saved_.uninstallPid = static_cast<quint32>(process->pid());
    saved_.uninstallStartTime = platform::ProcessCreationTime(process->pid());
    watched_.creation = saved_.uninstallStartTime;
    // Saved again for the process's identity, so that a resumed run can adopt it.
    setStage(UpdateStage::kUninstalling, QString());
    watch(std::move(process), ProcessKind::kUninstaller, false);
    uninstallTimer_.restart();
    return;
  }
  // A product that remains without a usable uninstaller cannot be removed here.
  if (QFile::exists(saved_.appPath) || isProductRegistered(saved_.appPath)) {
    setStage(UpdateStage::kUninstallBlocked,
             "No usable Inno Setup uninstaller was found. Close the updater and reinstall "
             "Tolvane manually.");
    return;
  }
  // Nothing left to remove: the old version is already gone.
  saved_.wasUninstalled = true;
  saved_.uninstallExe.clear();
  // Recovery must be registered before setup starts, as the old version is already gone.
  if (!registerResumeAtSignIn()) {
    setStage(UpdateStage::kInstallNotConfirmed, kRecoveryNotRegistered);
    return;
  }
  setStage(UpdateStage::kInstallPending, QString());
  // Setup opens only if the kInstallPending state was saved.
  if (findings_.lastSaveOk)
    openInstaller();
  else
    setStage(UpdateStage::kInstallNotConfirmed, kSetupNotSaved);
}

// Watches one process at a time; a new call replaces any earlier handle.
void UpdateStageMachine::watch(std::unique_ptr<platform::Process> process,
                               ProcessKind kind,
                               bool adopted) {
  watched_.process = std::move(process);
  watched_.kind = kind;
  watched_.adopted = adopted;
  pollTimer_.start();
}

// Each tick does one of three things. It checks the watched process, waits for the old
// installation to vanish after a clean uninstall, or stops the timer when neither is left.
void UpdateStageMachine::onProcessPoll() {
  if (watched_.process) {
    const uint32_t wait = watched_.process->Wait(0);
    if (wait == platform::kWaitTimeout || wait == platform::kWaitFailed) {
      // A failed wait says nothing about how the process ended: keep watching it.
      if (watched_.kind == ProcessKind::kUninstaller &&
          saved_.stage == UpdateStage::kUninstalling && uninstallTimer_.isValid() &&
          uninstallTimer_.elapsed() > timeouts_.uninstallDelayedMs) {
        // Shown once the uninstaller outlives uninstallDelayedMs. It happens only once, since the
        // stage is no longer kUninstalling afterwards.
        setStage(UpdateStage::kUninstallDelayed, QString());
      }
      return;
    }
    // Stays 1 when the code cannot be read, so an unknown end never counts as success.
    uint32_t code = 1;
    if (watched_.adopted) {
      // Started by an earlier run: only the elevation record knows the exit code.
      if (!platform::RecordedElevatedExitCode(watched_.process->pid(), watched_.creation, &code))
        code = 1;
    } else if (!watched_.process->GetExitCode(&code)) {
      code = 1;
    }
    // Cleared before the handler runs, so openInstaller, which refuses while a process is watched,
    // can start setup later.
    watched_.process.reset();
    const ProcessKind kind = watched_.kind;
    watched_.kind = ProcessKind::kNone;
    onProcessExited(kind, code);
    return;
  }
  if (pending_.cleanup) {
    if (oldInstallationPresent()) {
      // Gives up after cleanupWaitMs and keeps the installer. The timer stops on the next tick, as
      // nothing is pending.
      if (cleanupTimer_.elapsed() > timeouts_.cleanupWaitMs) {
        pending_.cleanup = false;
        setStage(UpdateStage::kUninstallBlocked,
                 "Uninstall cleanup took longer than 30 seconds. A restart may be needed. The "
                 "installer was kept.");
      }
      return;
    }
    // The old files are gone, so the uninstall is recorded as done and setup follows.
    pending_.cleanup = false;
    saved_.wasUninstalled = true;
    saved_.uninstallExe.clear();
    setStage(UpdateStage::kInstallPending, QString());
    openInstaller();
    return;
  }
  // Nothing is watched or pending, so the timer stops until the next watch().
  pollTimer_.stop();
}

// An uninstaller's exit code 0 does not finish the step; the cleanup wait follows. After setup's
// exit code 0 the version decides. The expected version goes to the checks, and another registered
// version ends the update as unverified. If nothing is found, the install is left unconfirmed.
void UpdateStageMachine::onProcessExited(ProcessKind kind, uint32_t exitCode) {
  if (kind == ProcessKind::kUninstaller) {
    // The process has ended, so its identity is cleared; the next saved stage records that.
    saved_.uninstallPid = 0;
    saved_.uninstallStartTime = 0;
    if (exitCode == 0) {
      // The uninstaller may end before its files are gone: the poll waits for them.
      pending_.cleanup = true;
      cleanupTimer_.restart();
      return;
    }
    setStage(UpdateStage::kUninstallBlocked,
             QStringLiteral("The uninstaller exited with code %1. The old version may be "
                            "partly removed; try again or check the uninstall log.")
                 .arg(exitCode));
    return;
  }
  if (kind == ProcessKind::kSetup) {
    if (exitCode != 0) {
      setStage(UpdateStage::kInstallNotConfirmed,
               QStringLiteral("Setup exited with code %1. It may have been canceled or failed.")
                   .arg(exitCode));
    } else if (installedVersionEquals(saved_.appPath, saved_.newVersion)) {
      checkInstallation();
    } else if (isProductRegistered(saved_.appPath) && QFile::exists(saved_.appPath)) {
      // Another version is installed where the update expected its own: the update is over.
      unregisterResume();
      setStage(UpdateStage::kInstalledUnverified,
               installedVersionMismatchText(saved_.appPath, saved_.newVersion));
    } else {
      setStage(UpdateStage::kInstallNotConfirmed,
               "Setup closed, but Tolvane was not found in the expected installation folder. "
               "Check the folder selected in setup.");
    }
  }
}

// Ignored while a process is watched or a setup launch is scheduled, so repeated clicks start one
// setup only.
void UpdateStageMachine::openInstaller() {
  if (watched_.process || pending_.setupLaunch)
    return;
  if (saved_.wasUninstalled && !registerResumeAtSignIn()) {
    setStage(UpdateStage::kInstallNotConfirmed, kRecoveryNotRegistered);
    return;
  }
  // A file changed after its verification is never run.
  verifyInstallerAsync(
      [this](bool ok, const QString& reason) { continueToSetupWizard(ok, reason); });
}

void UpdateStageMachine::continueToSetupWizard(bool ok, const QString& reason) {
  if (!ok) {
    // The changed installer is deleted so that it cannot be run.
    QFile::remove(installerPath_);
    setStage(UpdateStage::kDownloadFailed, "The installer has changed: " + reason);
    return;
  }
  startSetupWizard();
}

void UpdateStageMachine::startSetupWizard() {
  // Setup is pointed at the old app's folder and asked to write a log.
  const QString parameters = "/DIR=" + quoteArgument(saved_.originalDir) + " /LOG";
  const QDir original(saved_.originalDir);
  // True when the original folder exists and still has entries before setup installs into it.
  findings_.filesRemain =
      original.exists() && !original.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty();
  setStage(UpdateStage::kInstalling, QString());
  // The kInstalling state must be saved before setup launches.
  if (!findings_.lastSaveOk) {
    setStage(UpdateStage::kInstallNotConfirmed, kSetupNotSaved);
    return;
  }
  // Stays set during the delay so that openInstaller does not schedule a second launch.
  pending_.setupLaunch = true;
  QTimer::singleShot(timeouts_.setupLaunchDelayMs, this,
                     [this, parameters] { launchSetupWizard(parameters); });
}

void UpdateStageMachine::launchSetupWizard(const QString& parameters) {
  pending_.setupLaunch = false;
  std::unique_ptr<platform::Process> process =
      platform::ShellRunElevated(installerPath_.toStdString(), parameters.toStdString(),
                                 workDir_.toStdString(), platform::kSwShowNormal);
  if (!process) {
    setStage(UpdateStage::kInstallNotConfirmed,
             "Could not open the setup wizard: " + windowsErrorText(platform::GetLastError()));
    return;
  }
  watch(std::move(process), ProcessKind::kSetup, false);
}

// Compares absolute paths first, then canonical paths, which resolve links.
bool UpdateStageMachine::isInsideOldInstallation() const {
  if (isPathInside(QFileInfo(saved_.originalDir).absoluteFilePath(),
                   QFileInfo(workDir_).absoluteFilePath()))
    return true;
  // Through links: a path that does not exist has no canonical form and never matches.
  return isPathInside(QFileInfo(saved_.originalDir).canonicalFilePath(),
                      QFileInfo(workDir_).canonicalFilePath());
}

}  // namespace updater
