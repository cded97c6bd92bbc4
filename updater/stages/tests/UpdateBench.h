// A machine for one update: an old version installed by the stand-in setup, the verified new
// installer (a copy of the stand-in setup, without its execute bit as a download has none) in the
// working folder, and the update information that names both. Each bench has its own platform
// root (registry, devices, services, elevation records) and folders, named by
// TOLVANE_PLATFORM_ROOT for its life so that the programs it starts share them; afterwards the
// root before it is in force again.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include "platform/PlatformRoot.h"
#include "platform/Registry.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/TempFolder.h"
#include "updater/core/UpdateInfo.h"
#include "updater/stages/UpdateStageMachine.h"

namespace updater {
namespace test {

inline QString Sha256(const QString& path) {
  QFile file(path);
  file.open(QIODevice::ReadOnly);
  return QString::fromLatin1(
      QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex().toUpper());
}

// The RunOnce value that brings the updater back after a sign-in.
inline bool RunOnceSet() {
  auto key = platform::RegistryKey::Open(platform::RegistryHive::kCurrentUser,
                                         "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                                         platform::kKeyRead);
  uint32_t type = 0;
  std::vector<uint8_t> data;
  return key && key->QueryValue("TolvaneUpdaterV2", &type, &data);
}

class UpdateBench {
 public:
  UpdateBench() = default;
  // A watchdog service installed by a test stops with it.
  ~UpdateBench() {
    if (!installDir.isEmpty() && QFile::exists(installDir + "/TolvaneDaemon.exe"))
      testing_support::RunProgram((installDir + "/TolvaneDaemon.exe").toStdString(), {"stop"});
  }
  UpdateBench(const UpdateBench&) = delete;
  UpdateBench& operator=(const UpdateBench&) = delete;

  // Installs version 2.0.1 and lays out the update to 2.0.2.
  ::testing::AssertionResult Prepare() {
    if (!folder_.ok())
      return ::testing::AssertionFailure() << "no temp folder";
    root = QString::fromStdString(folder_.path());
    machine_.emplace(platform::kPlatformRootVariable, (root + "/machine").toStdString());
    QDir().mkpath(root + "/machine");
    installDir = root + "/Program Files/Tolvane";
    workDir = root + "/work";
    QDir().mkpath(workDir);
    Control("Setup/Version", "2.0.1");
    const auto installed =
        testing_support::RunProgram(STAND_IN_SETUP_EXE, {("/DIR=" + installDir).toStdString()});
    if (installed.exitCode != 0)
      return ::testing::AssertionFailure() << "old version not installed: " << installed.err;
    // What the new setup does unless a test says otherwise.
    Control("Setup/Version", "2.0.2");
    if (!QFile::copy(STAND_IN_SETUP_EXE, workDir + "/Tolvane_setup.exe"))
      return ::testing::AssertionFailure() << "installer not copied";
    QFile(workDir + "/Tolvane_setup.exe").setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    info.app_path = installDir + "/Tolvane.exe";
    info.new_version = "2.0.2";
    info.installer_url = "https://example.com/Tolvane_setup.exe";
    info.installer_sha256 = Sha256(STAND_IN_SETUP_EXE);
    info.installer_size = QFileInfo(STAND_IN_SETUP_EXE).size();
    timeouts.pollMs = 50;
    timeouts.setupLaunchDelayMs = 20;
    return ::testing::AssertionSuccess();
  }

  // A setting of the stand-in setup and its uninstaller.
  void Control(const QString& key, const QVariant& value) {
    QSettings control(root + "/machine/stand-in-setup.ini", QSettings::IniFormat);
    control.setValue(key, value);
  }

  // The elevated starts, one line each.
  QString RunsLog() {
    QFile log(root + "/machine/elevation/runs.log");
    log.open(QIODevice::ReadOnly);
    return QString::fromUtf8(log.readAll());
  }

  QString root;
  QString installDir;
  QString workDir;
  UpdateInfo info;
  UpdateStageMachine::Timeouts timeouts;

 private:
  testing_support::TempFolder folder_{"updater-stages-"};
  // Set by Prepare; ends before folder_ goes.
  std::optional<testing_support::ScopedEnvironmentVariable> machine_;
};

}  // namespace test
}  // namespace updater
