/*
 * Fills a StageView with a named sample stage for previews: the name is looked up in a fixed
 * table, and the sample's stage, message and listed view flags are applied. Only a view that does
 * not persist is changed; a persisting view or an unknown name returns false and leaves the view
 * as it was.
 */
#include "updater/window/PreviewStage.h"

namespace updater {
namespace {

// Bits are combined with |; for example, kWasUninstalled | kInstallerKept is 36 and sets two view
// fields.
enum Flag : unsigned {
  kNone = 0,
  kDownloading = 1,
  kSavedInstaller = 2,
  kWasUninstalled = 4,
  kUninstallLaunched = 8,
  kUnsafe = 16,
  kInstallerKept = 32,
};

struct Sample {
  const char* name;
  UpdateStage stage;
  unsigned flags;
  const char* message;
};

// Names are matched exactly and the first match wins. Several samples share a stage and flags and
// differ only in name, such as installed-service-issue and installed-restart-required, so they
// produce the same view.
constexpr Sample kSamples[] = {
    {"downloading", UpdateStage::kDownloading, kDownloading, ""},
    {"ready", UpdateStage::kReadyToUninstall, kNone, ""},
    {"cached-ready", UpdateStage::kReadyToUninstall, kSavedInstaller, ""},
    {"download-failed", UpdateStage::kDownloadFailed, kNone,
     "The network connection was interrupted. Check your connection and try again."},
    {"long-error", UpdateStage::kDownloadFailed, kNone,
     "Certificate validation failed. Check your system clock, proxy settings, and network "
     "connection, then try again. Long error details can be scrolled here."},
    {"cancelled", UpdateStage::kDownloadCancelled, kNone, ""},
    {"recovery-download", UpdateStage::kDownloadFailed, kWasUninstalled,
     "The recovery download failed. Try again; the old version has already been removed."},
    {"uninstalling", UpdateStage::kUninstalling, kNone, ""},
    {"uninstall-delayed", UpdateStage::kUninstallDelayed, kUninstallLaunched, ""},
    {"uninstall-not-started", UpdateStage::kUninstallBlocked, kNone,
     "No usable Inno Setup uninstaller was found. Close the updater and reinstall Tolvane "
     "manually."},
    {"unsafe-stage", UpdateStage::kUninstallBlocked, kUnsafe,
     "The updater is inside the old app's installation folder. Start it through UpDate.exe "
     "instead."},
    {"uninstall-failed", UpdateStage::kUninstallBlocked, kUninstallLaunched,
     "The uninstaller exited with code 1. The old version may be partly removed; try again."},
    {"install-pending", UpdateStage::kInstallPending, kWasUninstalled, ""},
    {"installing", UpdateStage::kInstalling, kWasUninstalled, ""},
    {"install-failed", UpdateStage::kInstallNotConfirmed, kWasUninstalled | kInstallerKept,
     "Setup was canceled. The installer was kept and can be opened again."},
    {"installed-unverified", UpdateStage::kInstalledUnverified, kWasUninstalled,
     "Setup completed and installed version 3.0.0, but this update expected 2.0.2. Check the "
     "installer package."},
    {"installed-service-issue", UpdateStage::kRestartRequired, kWasUninstalled, ""},
    {"installed-driver-issue", UpdateStage::kDriverIssue, kWasUninstalled, ""},
    {"installed-audio-driver-issue", UpdateStage::kDriverIssue, kWasUninstalled, ""},
    {"installed-restart-required", UpdateStage::kRestartRequired, kWasUninstalled, ""},
    {"success", UpdateStage::kInstalled, kNone, ""},
};

}  // namespace

bool applyPreviewStage(const QString& name, StageView* view) {
  if (view->persist)
    return false;
  for (const Sample& sample : kSamples) {
    if (name != QLatin1String(sample.name))
      continue;
    if (sample.flags & kDownloading)
      view->bytesReceived = view->installerSize * 37 / 100;
    // Flags only set fields to true and never clear them, so a field that was already true stays
    // true.
    if (sample.flags & kSavedInstaller)
      view->savedInstaller = true;
    if (sample.flags & kWasUninstalled)
      view->wasUninstalled = true;
    if (sample.flags & kUninstallLaunched)
      view->uninstallLaunched = true;
    if (sample.flags & kUnsafe)
      view->unsafe = true;
    if (sample.flags & kInstallerKept)
      view->previewInstallerKept = true;
    view->stage = sample.stage;
    // The message is always replaced, with an empty string for samples that have none.
    view->message = QString::fromUtf8(sample.message);
    return true;
  }
  return false;
}

}  // namespace updater
