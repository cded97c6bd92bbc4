#include "updater/window/PreviewStage.h"

namespace updater {
namespace {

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
  int stage;
  unsigned flags;
  const char* message;
};

constexpr Sample kSamples[] = {
    {"downloading", 1, kDownloading, ""},
    {"ready", 3, kNone, ""},
    {"cached-ready", 3, kSavedInstaller, ""},
    {"download-failed", 4, kNone,
     "The network connection was interrupted. Check your connection and try again."},
    {"long-error", 4, kNone,
     "Certificate validation failed. Check your system clock, proxy settings, and network "
     "connection, then try again. Long error details can be scrolled here."},
    {"cancelled", 5, kNone, ""},
    {"recovery-download", 4, kWasUninstalled,
     "The recovery download failed. Try again; the old version has already been removed."},
    {"uninstalling", 6, kNone, ""},
    {"uninstall-delayed", 12, kUninstallLaunched, ""},
    {"uninstall-not-started", 7, kNone,
     "No usable Inno Setup uninstaller was found. Close the updater and reinstall Tolvane "
     "manually."},
    {"unsafe-stage", 7, kUnsafe,
     "The updater is inside the old app's installation folder. Start it through UpDate.exe "
     "instead."},
    {"uninstall-failed", 7, kUninstallLaunched,
     "The uninstaller exited with code 1. The old version may be partly removed; try again."},
    {"install-pending", 8, kWasUninstalled, ""},
    {"installing", 9, kWasUninstalled, ""},
    {"install-failed", 10, kWasUninstalled | kInstallerKept,
     "Setup was canceled. The installer was kept and can be opened again."},
    {"installed-unverified", 13, kWasUninstalled,
     "Setup completed and installed version 3.0.0, but this update expected 2.0.2. Check the "
     "installer package."},
    {"installed-service-issue", 19, kWasUninstalled, ""},
    {"installed-driver-issue", 18, kWasUninstalled, ""},
    {"installed-audio-driver-issue", 18, kWasUninstalled, ""},
    {"installed-restart-required", 19, kWasUninstalled, ""},
    {"success", 11, kNone, ""},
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
    view->message = QString::fromUtf8(sample.message);
    return true;
  }
  return false;
}

}  // namespace updater
