// UpdateStageMachine: the steps of one update, from the offer through the download and
// verification of the new installer, the removal of the old version with its own uninstaller
// (keeping the drivers), the new setup and the final checks of the drivers and the watchdog
// service. Every stage change is saved to state.ini and, while the old version is being or has
// been removed, the RunOnce value brings the updater back with --resume after a sign-in.
//
// It owns no window: it tells its view what to draw through viewChanged and view(), and asks it
// to close through closeRequested; the view forwards the user's buttons to primary and secondary.
//
// Created, used and destroyed on the GUI thread; its slots, timers and verification continuations
// run there too. Only the verification itself runs on a worker of Qt's global thread pool; its
// cancel flag is the one datum shared with it. The child processes (uninstaller, setup) are
// watched by a poll with zero-length waits, never by blocking; destroying the machine leaves them
// running.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <memory>

#include "updater/core/RecoveryState.h"
#include "updater/core/UpdateInfo.h"
#include "updater/core/UpdateStage.h"
#include "updater/download/InstallerDownload.h"
#include "updater/download/InstallerVerification.h"
#include "updater/window/StageView.h"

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

class UpdateStageMachine : public QObject {
  Q_OBJECT
 public:
  using Timeouts = UpdaterTimeouts;

  // persist false: a preview that saves nothing and acts on no button. workDir: the folder of
  // state.ini and the installer (empty: the program's own folder, the per-user working copy).
  // Nothing happens until start.
  UpdateStageMachine(const UpdateInfo& info,
                     bool persist,
                     const QString& workDir = QString(),
                     const Timeouts& timeouts = Timeouts());
  // Stops a running verification at its next read; a running uninstaller or setup keeps running.
  ~UpdateStageMachine() override;

  // Chooses the first stage: from state.ini when resume, else from what is on the machine. Call
  // once, after the view is connected.
  void start(bool resume);

  // The user's buttons and the -m "manual" start, 100 ms after the show.
  void primary();
  void secondary();
  void autoStartManualUpdate();
  // The window closes while downloading: the running download is cancelled (it ends in
  // kDownloadCancelled before this returns) and its part file deleted.
  void cancelDownloadForClose();

  UpdateStage stage() const { return saved_.stage; }
  const QString& message() const { return message_; }
  // What the view draws now; takes the few looks at the machine the current stage needs.
  StageView view() const;
  InstallerDownload* download() { return download_; }

 signals:
  // After every stage change (state.ini already saved) and every download chunk.
  void viewChanged();
  void stageChanged(updater::UpdateStage stage);
  // A final stage's Primary, or Secondary outside the download: the view closes itself.
  void closeRequested();

 private:
  // The process being watched. Its numbers are never saved.
  enum class ProcessKind { kNone = 0, kUninstaller = 1, kSetup = 2 };

  // What the machine found on its way, for the view and for the steps that check it.
  struct Findings {
    bool unsafe = false;            // the working folder lies inside the old installation
    bool recoveryDamaged = false;   // the resumed state.ini failed validation
    bool resumeRegistered = false;  // the RunOnce value was last set successfully
    bool filesRemain = false;       // the install folder held entries when setup was opened
    bool savedInstaller = false;    // the installer was found verified on disk, not downloaded
    bool lastSaveOk = true;         // the last save of state.ini
  };

  // Steps begun and not yet ended.
  struct Pending {
    bool verification = false;  // a verification runs on the pool
    bool manualStart = false;   // -m "manual" arrived during the start-up verification
    bool setupLaunch = false;   // the delayed setup launch
    bool cleanup = false;       // the uninstaller ended with 0; its files are waited for
  };

  // The watched uninstaller or setup. An adopted one was started by an earlier run, so its exit
  // code comes from the elevation record rather than from this process.
  struct Watched {
    std::unique_ptr<platform::Process> process;
    ProcessKind kind = ProcessKind::kNone;
    bool adopted = false;
    quint64 creation = 0;
  };

  void setStage(UpdateStage stage, const QString& message);
  bool registerResumeAtSignIn();
  void unregisterResume();
  void resumeFromRecoveryState();
  void checkInstallation();
  void startDownload();
  // Enters kVerifying; continuation runs here with the result, unless the machine is gone first.
  void verifyInstallerAsync(VerificationContinuation continuation);
  void continueAfterStartupVerification(bool ok, const QString& reason);
  void continueAfterResumeVerification(bool incomplete,
                                       bool oldPresent,
                                       bool ok,
                                       const QString& reason);
  void continueToUninstall(bool ok, const QString& reason);
  void continueToSetupWizard(bool ok, const QString& reason);
  void beginUninstallStep();
  void startUninstall();
  void onProcessPoll();
  void onProcessExited(ProcessKind kind, uint32_t exitCode);
  void openInstaller();
  void startSetupWizard();
  void launchSetupWizard(const QString& parameters);
  bool isInsideOldInstallation() const;
  bool oldInstallationPresent() const;
  void watch(std::unique_ptr<platform::Process> process, ProcessKind kind, bool adopted);
  void setUnsafe();

  // Where it happens.
  const bool persist_;
  const QString workDir_;
  const QString partPath_;
  const QString installerPath_;
  // The machine. saved_ holds the stage, the update and what is known of the old version's
  // removal: what every stage change saves to state.ini and a resume reads back.
  RecoveryState saved_;
  QString message_;
  Findings findings_;
  Pending pending_;
  Watched watched_;
  qint64 bytesReceived_ = 0;
  std::shared_ptr<std::atomic<bool>> cancelFlag_;
  InstallerDownload* download_;  // child of this
  QTimer pollTimer_;
  QElapsedTimer cleanupTimer_;
  QElapsedTimer uninstallTimer_;
  const Timeouts timeouts_;
};

// Whether path lies in base (or is it), comparing cleaned paths ignoring case.
bool isPathInside(const QString& base, const QString& path);

// The text of kInstalledUnverified: the version setup installed is not the expected one.
QString installedVersionMismatchText(const QString& appPath, const QString& expected);

}  // namespace updater
