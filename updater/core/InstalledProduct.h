// Finding the installed product through its setup's Uninstall entries, its version, and the
// marker files its uninstaller leaves when it keeps the drivers.
//
// The setup registers the product under one of two AppIds in the Uninstall keys of
// HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER, in either registry view, and writes config.ini beside
// the product's executable. Every function opens and closes its own keys and files; none keeps
// state. Called on any thread.
#pragma once

#include <QString>

namespace platform {
class RegistryKey;
}

namespace updater {

struct InstalledProduct {
  QString uninstaller;      // first argument of the entry's UninstallString
  QString installLocation;  // InstallLocation, or the uninstaller's folder when that is empty
  QString keyPath;          // "SOFTWARE\...\Uninstall\<AppId>", without hive or view
  QString displayVersion;
  bool found = false;
};

// The first entry (HKLM 32-bit, HKLM 64-bit, HKCU 32-bit, HKCU 64-bit; in each the first AppId,
// then the second) whose install location is the folder of appPath (ignoring case, after
// cleaning; any folder when appPath is empty) and, with requireUninstaller, whose uninstaller
// file exists.
InstalledProduct findInstalledProduct(const QString& appPath, bool requireUninstaller);
InstalledProduct findInstalledProductWithUninstaller(const QString& appPath);
bool isProductRegistered(const QString& appPath);

// config.ini [App] Version beside appPath, trimmed, when the product is registered and appPath
// exists; empty otherwise.
QString readInstalledVersion(const QString& appPath);
bool installedVersionEquals(const QString& appPath, const QString& expected);

// A REG_SZ or REG_EXPAND_SZ value of at least 2 bytes, without its trailing NULs, environment
// variables expanded for REG_EXPAND_SZ; empty for anything else.
QString readRegistryString(const platform::RegistryKey& key, const QString& name);

// Whether "TolvaneDriver/<marker>" under the product's install location holds exactly two lines:
// the product's DisplayVersion (ignoring case) and the SHA-256 of its uninstaller.
bool validateKeepMarker(const InstalledProduct& product, const QString& marker);
bool validateVusbKeepMarker(const InstalledProduct& product);
bool validateAudioKeepMarker(const InstalledProduct& product);

}  // namespace updater
