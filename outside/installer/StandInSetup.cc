// StandInSetup.exe: a stand-in of the product's setup program, in its two roles.
//
// As the setup wizard (any file name but unins*.exe; "/DIR=<folder> /LOG"), it installs into the
// folder: the program Tolvane.exe, config.ini with [App] Version, a copy of itself as the
// uninstaller unins000.exe, the driver packages (TolvaneDriver/driver/vhubdrv.inf and
// TolvaneDriver/VirtualAudioCable/vrtaucbl.inf), the keep-marker files that say its uninstaller
// keeps the drivers, the Uninstall entry in both registry views, and the two driver devices; with
// a watchdog program named it installs and starts the service too.
// As the uninstaller (unins*.exe; "/VERYSILENT /NORESTART /LOG /TOLVA_KEEP_VUSB=1
// /TOLVA_KEEP_AUDIO=1"), it removes all of that, except each device whose keep switch it was
// given, and deletes itself.
//
// What it does is read from "stand-in-setup.ini" in the platform root (absent: succeed):
//   [Setup] and [Uninstall]: Outcome=success|fail|crash, ExitCode=<n> (for fail), DelayMs=<n>
//   (waits before acting), and for [Setup] Version=<installed version> (default 2.0.2),
//   AppId=60|59, Hive=HKLM|HKCU, DriverVersion=<a.b.c.d> (default 1.2.0.0), Daemon=<path of
//   TolvaneDaemon.exe to install as the service>, Markers=0 (no keep markers), Dir=<folder>
//   (installs there whatever /DIR says, as a user who picks another folder);
//   [Uninstall] LeaveFileMs=<n>: the uninstaller file stays that long after the uninstaller ended.
// Every run appends "<role> <arguments>" to stand-in-setup.log in the platform root.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStringList>
#include <QThread>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/DeviceList.h"
#include "platform/PlatformRoot.h"
#include "platform/Registry.h"
#include "platform/ServiceManager.h"

namespace {

const char* const kAppIds[] = {"{3BD185FD-74DB-4935-98FF-857D90067B60}_is1",
                               "{3BD185FD-74DB-4935-98FF-857D90067B59}_is1"};
const char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

std::vector<uint8_t> Text(const QString& s) {
  return platform::RegistryKey::TextData(s.toStdString());
}

std::vector<uint8_t> StringList(const QStringList& strings) {
  std::vector<uint8_t> data;
  for (const QString& s : strings) {
    const std::vector<uint8_t> one = Text(s);
    data.insert(data.end(), one.begin(), one.end());
  }
  data.push_back(0);
  data.push_back(0);
  return data;
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QString Sha256(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return QString();
  return QString::fromLatin1(
      QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
}

void Device(const std::string& name,
            const char* instance,
            const char* hardwareId,
            const char* service,
            const char* provider,
            const QString& version) {
  platform::DeviceRecord d;
  d.instanceId = instance;
  d.properties[platform::kDevPKeyDeviceHardwareIds.Text()] = {platform::kDevPropTypeStringList,
                                                              StringList({hardwareId})};
  d.properties[platform::kDevPKeyDeviceDriverProvider.Text()] = {platform::kDevPropTypeString,
                                                                 Text(provider)};
  d.properties[platform::kDevPKeyDeviceDriverVersion.Text()] = {platform::kDevPropTypeString,
                                                                Text(version)};
  d.registryProperties[platform::kSpdrpService] = {platform::kRegSz, Text(service)};
  platform::DeviceList::WriteDevice(name, d);
}

bool ServiceRunning() {
  auto manager = platform::ServiceManager::Open(platform::kScManagerConnect);
  auto service =
      manager ? manager->OpenService("TolvaneDeamon", platform::kServiceQueryStatus) : nullptr;
  platform::ServiceStatus status;
  return service && service->QueryStatus(&status) &&
         status.currentState == platform::kServiceRunning;
}

// Ends the process by SIGSEGV with the default action, as a real crash does. The disposition is
// set and the signal sent by the kernel's own calls, not the C library's: a sanitizer intercepts
// those and keeps its own handler, which would report the signal and exit with 1 instead.
[[noreturn]] void CrashWithSegv() {
  struct {
    void* handler;
    unsigned long flags;
    void* restorer;
    uint64_t mask;
  } action = {};  // the kernel's sigaction: SIG_DFL, no flags, nothing blocked
  static_assert(sizeof(action.mask) == 8, "the kernel's signal set is 64 bits");
  syscall(SYS_rt_sigaction, SIGSEGV, &action, nullptr, sizeof(action.mask));
  uint64_t unblocked = uint64_t{1} << (SIGSEGV - 1);
  syscall(SYS_rt_sigprocmask, SIG_UNBLOCK, &unblocked, nullptr, sizeof(unblocked));
  syscall(SYS_tgkill, getpid(), static_cast<pid_t>(syscall(SYS_gettid)), SIGSEGV);
  _exit(139);  // not reached
}

// Waits, then fails or crashes when told to; returns normally to go on.
void Behave(const QSettings& control, const QString& section) {
  const int delay = control.value(section + "/DelayMs", 0).toInt();
  if (delay > 0)
    QThread::msleep(static_cast<unsigned long>(delay));
  const QString outcome = control.value(section + "/Outcome", "success").toString();
  if (outcome == "fail")
    std::exit(control.value(section + "/ExitCode", 1).toInt());
  if (outcome == "crash") {
    std::fflush(nullptr);
    CrashWithSegv();
  }
}

int Install(const QSettings& control, const QStringList& arguments, const QString& self) {
  QString dir;
  for (const QString& a : arguments) {
    if (a.startsWith("/DIR="))
      dir = QDir::cleanPath(a.mid(5));
  }
  if (dir.isEmpty())
    return 2;
  Behave(control, "Setup");
  // The user picked another folder in the wizard.
  dir = control.value("Setup/Dir", dir).toString();
  const QString version = control.value("Setup/Version", "2.0.2").toString();
  const QString driverVersion = control.value("Setup/DriverVersion", "1.2.0.0").toString();
  const QString uninstaller = dir + "/unins000.exe";
  if (!QDir().mkpath(dir) || !WriteFile(dir + "/Tolvane.exe", "the product's program") ||
      !WriteFile(dir + "/config.ini", "[App]\r\nVersion=" + version.toUtf8() + "\r\n"))
    return 3;
  QFile::remove(uninstaller);
  if (!QFile::copy(self, uninstaller))
    return 3;
  QFile(uninstaller).setPermissions(QFile(self).permissions());
  const QByteArray inf = "[Version]\r\nDriverVer=01/01/2026," + driverVersion.toUtf8() + "\r\n";
  WriteFile(dir + "/TolvaneDriver/driver/vhubdrv.inf", inf);
  WriteFile(dir + "/TolvaneDriver/VirtualAudioCable/vrtaucbl.inf", inf);
  if (control.value("Setup/Markers", 1).toInt() != 0) {
    const QByteArray marker = version.toUtf8() + "\r\n" + Sha256(uninstaller).toUtf8() + "\r\n";
    WriteFile(dir + "/TolvaneDriver/keep-vusb-v1.txt", marker);
    WriteFile(dir + "/TolvaneDriver/keep-audio-v1.txt", marker);
  }
  const platform::RegistryHive hive = control.value("Setup/Hive", "HKLM").toString() == "HKCU"
                                          ? platform::RegistryHive::kCurrentUser
                                          : platform::RegistryHive::kLocalMachine;
  const std::string key = std::string(kUninstallKey) +
                          kAppIds[control.value("Setup/AppId", "60").toString() == "59" ? 1 : 0];
  for (uint32_t view : {platform::kKeyWow64_32Key, platform::kKeyWow64_64Key}) {
    auto k = platform::RegistryKey::Create(hive, key, platform::kKeyAllAccess | view);
    if (!k)
      return 4;
    k->SetValue("UninstallString", platform::kRegSz, Text("\"" + uninstaller + "\""));
    k->SetValue("InstallLocation", platform::kRegSz, Text(dir + "/"));
    k->SetValue("DisplayVersion", platform::kRegSz, Text(version));
  }
  Device("vusb", "ROOT\\SYSTEM\\0001", "*vusb_device120", "vhubdrv", "KemRod", driverVersion);
  Device("vac", "ROOT\\MEDIA\\0001", "EuMusDesign_VAC_WDM", "EuMusDesignVirtualAudioCableWdm",
         "EuMus Design", driverVersion);
  const QString daemon = control.value("Setup/Daemon").toString();
  if (!daemon.isEmpty()) {
    QFile::remove(dir + "/TolvaneDaemon.exe");
    QFile::copy(daemon, dir + "/TolvaneDaemon.exe");
    QProcess::execute(dir + "/TolvaneDaemon.exe", {"install"});
    QProcess::execute(dir + "/TolvaneDaemon.exe", {"run"});
    // A setup wizard finishes when its user closes the last page, well after the service
    // reported that it runs; this one waits for that report instead (up to 10 s).
    for (int i = 0; i < 200 && !ServiceRunning(); ++i)
      QThread::msleep(50);
  }
  return 0;
}

int Uninstall(const QSettings& control, const QStringList& arguments, const QString& self) {
  Behave(control, "Uninstall");
  const QString dir = QFileInfo(self).absolutePath();
  for (const char* appId : kAppIds) {
    for (auto hive :
         {platform::RegistryHive::kLocalMachine, platform::RegistryHive::kCurrentUser}) {
      for (uint32_t view : {platform::kKeyWow64_32Key, platform::kKeyWow64_64Key})
        platform::RegistryKey::DeleteKey(hive, std::string(kUninstallKey) + appId, view);
    }
  }
  if (QFile::exists(dir + "/TolvaneDaemon.exe")) {
    QProcess::execute(dir + "/TolvaneDaemon.exe", {"stop"});
    QProcess::execute(dir + "/TolvaneDaemon.exe", {"uninstall"});
    QFile::remove(dir + "/TolvaneDaemon.exe");
  }
  if (!arguments.contains("/TOLVA_KEEP_VUSB=1"))
    platform::DeviceList::RemoveDevice("vusb");
  if (!arguments.contains("/TOLVA_KEEP_AUDIO=1"))
    platform::DeviceList::RemoveDevice("vac");
  QFile::remove(dir + "/Tolvane.exe");
  QFile::remove(dir + "/config.ini");
  QDir(dir + "/TolvaneDriver").removeRecursively();
  const int leaveMs = control.value("Uninstall/LeaveFileMs", 0).toInt();
  if (leaveMs > 0) {
    // Another process deletes the uninstaller's file later, as Windows does after a restart.
    QProcess::startDetached("/bin/sh", {"-c", "sleep \"$0\"; rm -f \"$1\"",
                                        QString::number(leaveMs / 1000.0, 'f', 3), self});
  } else {
    QFile::remove(self);
  }
  QDir().rmdir(dir);  // only when nothing else is left
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const QString root = QString::fromStdString(platform::PlatformRoot());
  const QSettings control(root + "/stand-in-setup.ini", QSettings::IniFormat);
  QStringList arguments = application.arguments();
  arguments.removeFirst();
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
    std::fputs(
        "usage: StandInSetup.exe /DIR=<folder> /LOG   (as the setup wizard: any other file name)\n"
        "       unins000.exe /VERYSILENT /NORESTART /LOG [/TOLVA_KEEP_VUSB=1] "
        "[/TOLVA_KEEP_AUDIO=1]\n"
        "The stand-in of the product's setup program; its role follows its file name (unins*.exe\n"
        "uninstalls). What it does is read from stand-in-setup.ini in the platform root\n"
        "([Setup] and [Uninstall]: Outcome=success|fail|crash, ExitCode, DelayMs, ...; none:\n"
        "succeed), and every run is appended to stand-in-setup.log there.\n",
        stdout);
    return 0;
  }
  // argv[0] is the file the program was started as (the loader passes it on for a file without
  // its execute bit), so the role follows the file's name.
  const QString self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath();
  const bool uninstaller = QFileInfo(self).fileName().startsWith("unins", Qt::CaseInsensitive);
  QFile log(root + "/stand-in-setup.log");
  if (log.open(QIODevice::Append))
    log.write(((uninstaller ? "uninstall " : "setup ") + arguments.join(' ') + "\n").toUtf8());
  log.close();
  return uninstaller ? Uninstall(control, arguments, self) : Install(control, arguments, self);
}
