/*
 * Saves and restores the resumable update state as flat keys of an INI file through QSettings, and
 * decides whether a restored state may be resumed. saveRecoveryState and loadRecoveryState use the
 * same thirteen key names. A key renamed on only one side would read back as its default.
 * isRecoveryStateSound checks what loadRecoveryState returns before any stage acts on it. The
 * digest it tests has already been trimmed and upper-cased by the loader.
 */
#include "updater/core/RecoveryState.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QUrl>

#include "updater/core/UpdateInfo.h"

namespace updater {

QString recoveryStatePath(const QString& folder) {
  return folder + QStringLiteral("/state.ini");
}

bool saveRecoveryState(const QString& path, const RecoveryState& s) {
  QSettings settings(path, QSettings::IniFormat);
  // The stage is stored as its plain number, and stageFromNumber turns it back. A number that
  // names no stage survives the round trip unchanged.
  settings.setValue(QStringLiteral("stage"), stageNumber(s.stage));
  settings.setValue(QStringLiteral("app_path"), s.appPath);
  settings.setValue(QStringLiteral("version"), s.newVersion);
  settings.setValue(QStringLiteral("installer_url"), s.installerUrl);
  settings.setValue(QStringLiteral("installer_sha256"), s.installerSha256);
  settings.setValue(QStringLiteral("installer_size"), s.installerSize);
  settings.setValue(QStringLiteral("memo"), s.memo);
  settings.setValue(QStringLiteral("original_dir"), s.originalDir);
  settings.setValue(QStringLiteral("uninstall_exe"), s.uninstallExe);
  settings.setValue(QStringLiteral("was_uninstalled"), s.wasUninstalled);
  settings.setValue(QStringLiteral("uninstall_launched"), s.uninstallLaunched);
  settings.setValue(QStringLiteral("uninstall_pid"), s.uninstallPid);
  settings.setValue(QStringLiteral("uninstall_start_time"), s.uninstallStartTime);
  // sync writes the file now, so status() reflects this write rather than a later implicit flush.
  // A file that cannot be written makes the function return false.
  settings.sync();
  return settings.status() == QSettings::NoError;
}

RecoveryState loadRecoveryState(const QString& path) {
  const QSettings settings(path, QSettings::IniFormat);
  RecoveryState s;
  s.stage = stageFromNumber(settings.value(QStringLiteral("stage")).toInt());
  s.appPath = settings.value(QStringLiteral("app_path")).toString();
  s.newVersion = settings.value(QStringLiteral("version")).toString();
  s.installerUrl = settings.value(QStringLiteral("installer_url")).toString();
  // Normalising here lets isSha256Text, which accepts only upper-case digits, pass a digest that
  // was saved with spaces or in lower case.
  s.installerSha256 =
      settings.value(QStringLiteral("installer_sha256")).toString().trimmed().toUpper();
  s.installerSize = settings.value(QStringLiteral("installer_size")).toLongLong();
  s.memo = settings.value(QStringLiteral("memo")).toString();
  s.originalDir = settings.value(QStringLiteral("original_dir")).toString();
  s.uninstallExe = settings.value(QStringLiteral("uninstall_exe")).toString();
  s.wasUninstalled = settings.value(QStringLiteral("was_uninstalled")).toBool();
  s.uninstallLaunched = settings.value(QStringLiteral("uninstall_launched")).toBool();
  s.uninstallPid = settings.value(QStringLiteral("uninstall_pid")).toUInt();
  s.uninstallStartTime = settings.value(QStringLiteral("uninstall_start_time")).toULongLong();
  return s;
}

bool isRecoveryStateSound(const RecoveryState& s) {
  if (!QDir::isAbsolutePath(s.appPath) || !QDir::isAbsolutePath(s.originalDir))
    return false;
  // absolutePath of a file path is its folder. For C:/P/app.exe that is C:/P, which must equal an
  // originalDir such as c:/p/ once both are cleaned and case is ignored.
  const QString appFolder = QDir::cleanPath(QFileInfo(s.appPath).absolutePath());
  if (appFolder.compare(QDir::cleanPath(s.originalDir), Qt::CaseInsensitive) != 0)
    return false;
  const QUrl url(s.installerUrl, QUrl::TolerantMode);
  return !s.newVersion.trimmed().isEmpty() &&
         url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0 &&
         !url.host().isEmpty() && s.installerSize > 0 && isSha256Text(s.installerSha256);
}

}  // namespace updater
