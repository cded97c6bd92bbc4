// UpdaterWidget: the updater window together with the stage machine of one update. It takes the
// update from the offer through the download and verification of the new installer, the removal
// of the old version with its own uninstaller (keeping the drivers), the new setup and the final
// checks of the drivers and the watchdog service. Every stage change is saved to state.ini and,
// while the old version is being or has been removed, the RunOnce value brings the window back
// with --resume after a sign-in.
//
// Everything runs on the GUI thread: slots, timers and the verification continuations. Only the
// verification itself runs on a worker of Qt's global thread pool; its cancel flag is the one
// datum shared with it. The child processes (uninstaller, setup) are watched by a 500 ms poll with
// zero-length waits, never by blocking; closing the window leaves them running.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <memory>

#include "updater/core/UpdateInfo.h"
#include "updater/download/InstallerDownload.h"
#include "updater/window/UpdaterWindow.h"

namespace platform {
class Process;
}

namespace updater {

// The waits of the stage machine; tests shorten them.
struct UpdaterTimeouts {
  int uninstallDelayedMs = 300000;  // a running uninstaller is reported as delayed
  int cleanupWaitMs = 30000;        // for the old files to go after the uninstaller ended
  int setupLaunchDelayMs = 150;
  int pollMs = 500;
};

class UpdaterWidget : public UpdaterWindow {
  Q_OBJECT
 public:
  using Timeouts = UpdaterTimeouts;

  // persist false: a preview that saves nothing and acts on no button. workDir: the folder of
  // state.ini and the installer (empty: the program's own folder, the per-user working copy).
  UpdaterWidget(const UpdateInfo& info,
                bool resume,
                QWidget* parent,
                bool persist,
                const QString& workDir = QString(),
                const Timeouts& timeouts = Timeouts());
  // Stops a running verification at its next read; a running uninstaller or setup keeps running.
  ~UpdaterWidget() override;

  // The -m "manual" start, 100 ms after the show.
  void autoStartManualUpdate();

  int stage() const { return stage_; }
  const QString& message() const { return message_; }
  InstallerDownload* download() { return download_; }

 signals:
  void stageChanged(int stage);

 protected:
  void cancelDownloadForClose() override;

 private slots:
  void onPrimary();
  void onSecondary();
  void onProcessPoll();

 private:
  using Continuation = void (UpdaterWidget::*)(bool ok, const QString& reason);

  void setStage(int stage, const QString& message);
  void render();
  bool registerResumeAtSignIn();
  void unregisterResume();
  void resumeFromRecoveryState();
  void checkInstallation();
  void startDownload();
  void verifyInstallerAsync(Continuation continuation);
  void continueAfterStartupVerification(bool ok, const QString& reason);
  void continueToUninstall(bool ok, const QString& reason);
  void continueToSetupWizard(bool ok, const QString& reason);
  void beginUninstallStep();
  void startUninstall();
  void onProcessExited(uint32_t exitCode);
  void openInstaller();
  void startSetupWizard();
  void launchSetupWizard(const QString& parameters);
  bool isInsideOldInstallation() const;
  bool oldInstallationPresent() const;
  void watch(std::unique_ptr<platform::Process> process, int kind, bool adopted);

  // The update.
  QString appPath_;
  QString newVersion_;
  QString installerUrl_;
  QString installerSha256_;
  qint64 installerSize_ = 0;
  QString memo_;
  // The machine.
  int stage_ = 0;
  QString message_;
  QString workDir_;
  QString partPath_;
  QString installerPath_;
  QString originalDir_;
  QString uninstallExe_;
  bool wasUninstalled_ = false;
  bool uninstallLaunched_ = false;
  quint32 uninstallPid_ = 0;
  quint64 uninstallStartTime_ = 0;
  bool unsafe_ = false;
  bool persist_ = true;
  bool recoveryDamaged_ = false;
  bool resumeRegistered_ = false;
  bool filesRemain_ = false;
  bool savedInstaller_ = false;
  bool setupLaunchPending_ = false;
  bool manualStartRequested_ = false;
  bool lastSaveOk_ = true;
  bool cleanupWaiting_ = false;
  bool verifying_ = false;
  qint64 bytesReceived_ = 0;
  std::shared_ptr<std::atomic<bool>> cancelFlag_;
  InstallerDownload* download_;  // child of this
  // The watched uninstaller (kind 1) or setup (kind 2). An adopted one was started by an earlier
  // run, so its exit code comes from the elevation record rather than from this process.
  std::unique_ptr<platform::Process> process_;
  int processKind_ = 0;
  bool processAdopted_ = false;
  quint64 processCreation_ = 0;
  QTimer pollTimer_;
  QElapsedTimer cleanupTimer_;
  QElapsedTimer uninstallTimer_;
  Timeouts timeouts_;
};

// Whether path lies in base (or is it), comparing cleaned paths ignoring case.
bool isPathInside(const QString& base, const QString& path);

// The text of stage 13: the version setup installed is not the expected one.
QString installedVersionMismatchText(const QString& appPath, const QString& expected);

}  // namespace updater
