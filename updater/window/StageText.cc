/*
 * Turns a StageView into the window's stage-dependent wording and states: the status sentence, the
 * status box's tone, which of the three step chips is active, and two stage predicates the window
 * uses for layout and closing. Each function reads only its arguments and the build-time web site,
 * so the same view always gives the same result.
 */
#include "updater/window/StageText.h"

#include "updater/download/InstallerDownload.h"

#ifndef TOLVANE_UPDATER_WEB_SITE
#error "the build names the product web site"
#endif

namespace updater {

// The value comes from the TOLVANE_UPDATER_WEB_SITE macro, which the build must define; without it
// the preprocessor check stops compilation.
QString productWebSite() {
  return QStringLiteral(TOLVANE_UPDATER_WEB_SITE);
}

// Stages without a case here return an empty string. Where a stage takes view.message through %1,
// the message is inserted as it is, so an empty message leaves only the fixed sentence.
QString stageStatusText(const StageView& view) {
  switch (view.stage) {
    case UpdateStage::kOffer:
      return "You can keep using the current version. Choose when to install after the download.";
    case UpdateStage::kDownloading:
      return QString("Downloading installer: %1 / %2")
          .arg(formatMegabytes(view.bytesReceived), formatMegabytes(view.installerSize));
    case UpdateStage::kVerifying:
      return "Verifying the installer. Please wait...";
    case UpdateStage::kReadyToUninstall: {
      // Only this stage adds the message with a separating space, and only when the message is
      // non-empty.
      QString text =
          view.savedInstaller
              ? "Saved installer verified; no download needed. Uninstalling the old version will "
                "close the app and disconnect this session. If removal succeeds, the new "
                "installer will open."
              : "Download verified. Uninstalling the old version will close the app and "
                "disconnect this session. If removal succeeds, the new installer will open.";
      if (!view.message.isEmpty())
        text += " " + view.message;
      return text;
    }
    case UpdateStage::kDownloadFailed:
      return QString("Download or verification failed. %1").arg(view.message);
    case UpdateStage::kDownloadCancelled:
      return view.wasUninstalled
                 ? "Download canceled. The old version was removed; download the installer again."
                 : "Download canceled. The old version is still installed.";
    case UpdateStage::kUninstalling:
      return "Removing the old version with its uninstaller. This step cannot be canceled.";
    case UpdateStage::kUninstallBlocked:
      // For example, uninstallLaunched with the message "X" gives "Uninstall incomplete. X".
      return QString("%1. %2").arg(
          view.uninstallLaunched ? "Uninstall incomplete" : "Uninstall not started", view.message);
    case UpdateStage::kInstallPending:
      return QString(
                 "The old version was removed. Open the setup wizard to install the new version. "
                 "%1")
          .arg(view.message);
    case UpdateStage::kInstalling:
      return view.filesRemain
                 ? "Setup wizard is opening. Finish installation there. Files remain in the "
                   "original folder; confirm the path if warned."
                 : "Setup wizard is opening. Finish installation there; this window will confirm "
                   "the result.";
    case UpdateStage::kInstallNotConfirmed:
      return QString("The new version has not been confirmed as installed. %1").arg(view.message);
    case UpdateStage::kInstalled:
      return QString("Version %1 is installed.").arg(view.newVersion);
    case UpdateStage::kUninstallDelayed:
      return "Uninstaller still running. Closing won't stop it. Resume setup after sign-in.";
    // This stage's text is the message alone, so an empty message shows an empty box.
    case UpdateStage::kInstalledUnverified:
      return view.message;
    case UpdateStage::kDriverIssue:
      return "Driver issue detected. Uninstall Tolvane in Windows Settings, then reinstall the "
             "latest version from " +
             productWebSite() + ".";
    case UpdateStage::kRestartRequired:
      return "Restart required. Restart Windows, uninstall Tolvane in Windows Settings, then "
             "reinstall the latest version from " +
             productWebSite() + ".";
    default:
      return QString();
  }
}

// Stages not listed here get the neutral info tone: the offer, downloading, verifying,
// uninstalling, installing, install-pending, cancelled and delayed-uninstall stages.
StatusTone stageTone(UpdateStage stage) {
  switch (stage) {
    case UpdateStage::kDownloadFailed:
    case UpdateStage::kUninstallBlocked:
    case UpdateStage::kInstallNotConfirmed:
      return StatusTone::kError;
    case UpdateStage::kInstalledUnverified:
    case UpdateStage::kDriverIssue:
    case UpdateStage::kRestartRequired:
      return StatusTone::kWarning;
    case UpdateStage::kReadyToUninstall:
    case UpdateStage::kInstalled:
      return StatusTone::kSuccess;
    default:
      return StatusTone::kInfo;
  }
}

// Verifying counts as step 3 after the old version was removed and as step 1 otherwise; the offer,
// downloading, download-failed and cancelled stages fall to the default step 1.
int activeStep(const StageView& view) {
  switch (view.stage) {
    case UpdateStage::kVerifying:
      return view.wasUninstalled ? 3 : 1;
    case UpdateStage::kReadyToUninstall:
    case UpdateStage::kUninstalling:
    case UpdateStage::kUninstallBlocked:
    case UpdateStage::kUninstallDelayed:
      return 2;
    case UpdateStage::kInstallPending:
    case UpdateStage::kInstalling:
    case UpdateStage::kInstallNotConfirmed:
    case UpdateStage::kInstalledUnverified:
    case UpdateStage::kDriverIssue:
    case UpdateStage::kRestartRequired:
      return 3;
    case UpdateStage::kInstalled:
      return 4;
    default:
      return 1;
  }
}

bool isBusyStage(UpdateStage stage) {
  return stage == UpdateStage::kVerifying || stage == UpdateStage::kUninstalling ||
         stage == UpdateStage::kInstalling;
}

bool sendsToManualReinstall(UpdateStage stage) {
  return stage == UpdateStage::kDriverIssue || stage == UpdateStage::kRestartRequired;
}

}  // namespace updater
