// What the updater window draws for one stage: the stage machine fills it after every stage
// change and download chunk, and its window hands it to renderStage (on the GUI thread).
// The few answers that need a look at the machine (is the old product still there, does the
// installer file exist) are filled in by the stage machine when it renders, so the window asks
// nothing itself.
#pragma once

#include <QString>

#include "updater/core/UpdateStage.h"

namespace updater {

struct StageView {
  UpdateStage stage = UpdateStage::kOffer;
  QString message;  // detail text of the stage, may be empty
  QString newVersion;
  QString memo;
  qint64 bytesReceived = 0;
  qint64 installerSize = 0;

  bool wasUninstalled = false;
  bool uninstallLaunched = false;
  bool savedInstaller = false;
  bool filesRemain = false;
  bool unsafe = false;
  bool recoveryDamaged = false;
  bool previewInstallerKept = false;
  bool resumeRegistered = false;
  bool lastSaveOk = true;
  bool persist = true;  // false: a preview that acts on nothing

  // kInstallNotConfirmed's Primary: the installer file is on disk.
  bool installerFileExists = false;
  // kUninstallBlocked's Primary: the old product is registered or its program exists; its
  // uninstaller was found usable; the pending uninstaller's file still exists.
  bool oldProductPresent = false;
  bool usableUninstaller = false;
  bool uninstallExeExists = false;
};

}  // namespace updater
