// state.ini: the recovery state that the updater window rewrites after every stage change and
// reads back when it is started with --resume after a sign-in. QSettings INI format, every key in
// the general section.
#pragma once

#include <QString>
#include <QtGlobal>

#include "updater/core/UpdateStage.h"

namespace updater {

struct RecoveryState {
  UpdateStage stage = UpdateStage::kOffer;
  QString appPath;
  QString newVersion;
  QString installerUrl;
  QString installerSha256;
  qint64 installerSize = 0;
  QString memo;
  QString originalDir;   // the folder of appPath, where the new setup must install
  QString uninstallExe;  // the old uninstaller while its removal is pending
  bool wasUninstalled = false;
  bool uninstallLaunched = false;
  quint32 uninstallPid = 0;
  quint64 uninstallStartTime = 0;  // the process's creation time (FILETIME as 64 bits)
};

// "<folder>/state.ini".
QString recoveryStatePath(const QString& folder);

// Writes all thirteen keys and flushes; true when the settings report no error.
bool saveRecoveryState(const QString& path, const RecoveryState& state);

// Reads the keys (a missing file or key reads as the default; the digest trimmed and upper-cased).
RecoveryState loadRecoveryState(const QString& path);

// Whether a loaded state can be resumed safely: absolute appPath and originalDir, the cleaned
// folder of appPath equal to the cleaned originalDir ignoring case, a version, an https address
// with a host, a size above 0 and a 64-digit digest. appPath need not exist.
bool isRecoveryStateSound(const RecoveryState& state);

}  // namespace updater
