// The stages of one update: the stage machine walks them, state.ini saves the number of each as
// "stage", and the window draws them. The numbers are what state.ini holds, so they never change;
// 14 to 17 are not used.
#pragma once

namespace updater {

enum class UpdateStage : int {
  kOffer = 0,                 // the update is offered; nothing downloaded
  kDownloading = 1,           // the installer is being downloaded
  kVerifying = 2,             // the installer file is being verified
  kReadyToUninstall = 3,      // a verified installer is ready; the old version is still installed
  kDownloadFailed = 4,        // download or verification failed
  kDownloadCancelled = 5,     // the user cancelled the download
  kUninstalling = 6,          // the old uninstaller runs
  kUninstallBlocked = 7,      // removal not started, failed, interrupted or unsafe
  kInstallPending = 8,        // the old version is gone; the setup wizard is not open yet
  kInstalling = 9,            // the setup wizard runs
  kInstallNotConfirmed = 10,  // the new version is not confirmed (also: damaged recovery state)
  kInstalled = 11,            // the new version, its drivers and the service are in order
  kUninstallDelayed = 12,     // the uninstaller runs long, or was found running on resume
  kInstalledUnverified = 13,  // setup finished, but the installed version differs or is unknown
  kDriverIssue = 18,          // a virtual device is unhealthy and not waiting for removal
  kRestartRequired = 19,      // a device waits for removal, or the watchdog service does not run
};

// The number saved for a stage.
constexpr int stageNumber(UpdateStage stage) {
  return static_cast<int>(stage);
}

// The stage a saved number names. A number that names none (one of 14 to 17, or a damaged file's)
// is kept as it is: it equals no stage, and the window shows no text and no button for it.
constexpr UpdateStage stageFromNumber(int number) {
  return static_cast<UpdateStage>(number);
}

}  // namespace updater
