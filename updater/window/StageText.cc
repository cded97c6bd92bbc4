#include "updater/window/StageText.h"

#include "updater/download/InstallerDownload.h"

#ifndef TOLVANE_UPDATER_WEB_SITE
#error "the build names the product web site"
#endif

namespace updater {

QString productWebSite() {
  return QStringLiteral(TOLVANE_UPDATER_WEB_SITE);
}

QString stageStatusText(const StageView& view) {
  switch (view.stage) {
    case 0:
      return "You can keep using the current version. Choose when to install after the download.";
    case 1:
      return QString("Downloading installer: %1 / %2")
          .arg(formatMegabytes(view.bytesReceived), formatMegabytes(view.installerSize));
    case 2:
      return "Verifying the installer. Please wait...";
    case 3: {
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
    case 4:
      return QString("Download or verification failed. %1").arg(view.message);
    case 5:
      return view.wasUninstalled
                 ? "Download canceled. The old version was removed; download the installer again."
                 : "Download canceled. The old version is still installed.";
    case 6:
      return "Removing the old version with its uninstaller. This step cannot be canceled.";
    case 7:
      return QString("%1. %2").arg(
          view.uninstallLaunched ? "Uninstall incomplete" : "Uninstall not started", view.message);
    case 8:
      return QString(
                 "The old version was removed. Open the setup wizard to install the new version. "
                 "%1")
          .arg(view.message);
    case 9:
      return view.filesRemain
                 ? "Setup wizard is opening. Finish installation there. Files remain in the "
                   "original folder; confirm the path if warned."
                 : "Setup wizard is opening. Finish installation there; this window will confirm "
                   "the result.";
    case 10:
      return QString("The new version has not been confirmed as installed. %1").arg(view.message);
    case 11:
      return QString("Version %1 is installed.").arg(view.newVersion);
    case 12:
      return "Uninstaller still running. Closing won't stop it. Resume setup after sign-in.";
    case 13:
      return view.message;
    case 18:
      return "Driver issue detected. Uninstall Tolvane in Windows Settings, then reinstall the "
             "latest version from " +
             productWebSite() + ".";
    case 19:
      return "Restart required. Restart Windows, uninstall Tolvane in Windows Settings, then "
             "reinstall the latest version from " +
             productWebSite() + ".";
    default:
      return QString();
  }
}

StatusTone stageTone(int stage) {
  switch (stage) {
    case 4:
    case 7:
    case 10:
      return StatusTone::kError;
    case 13:
    case 18:
    case 19:
      return StatusTone::kWarning;
    case 3:
    case 11:
      return StatusTone::kSuccess;
    default:
      return StatusTone::kInfo;
  }
}

int activeStep(const StageView& view) {
  switch (view.stage) {
    case 2:
      return view.wasUninstalled ? 3 : 1;
    case 3:
    case 6:
    case 7:
    case 12:
      return 2;
    case 8:
    case 9:
    case 10:
    case 13:
    case 18:
    case 19:
      return 3;
    case 11:
      return 4;
    default:
      return 1;
  }
}

bool isBusyStage(int stage) {
  return stage == 2 || stage == 6 || stage == 9;
}

}  // namespace updater
