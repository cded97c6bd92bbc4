/*
 * Runs RenewPanel's command-line checks. runConsoleTool compares argv[1] with each option name in
 * turn. On the first exact match that also has enough arguments, it builds a QCoreApplication and
 * runs the matching helper inside it. The helpers print at most one line through printLine and
 * return 0 or 1, which reaches the caller through *exitCode. When nothing matches, no application
 * object is ever built, so argc and argv reach the window roles untouched.
 */
#include "updater/RenewPanel/ConsoleTools.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSslSocket>
#include <QString>
#include <QTextStream>
#include <cstdio>
#include <cstring>

#include "updater/core/DeviceProbe.h"
#include "updater/core/InstalledProduct.h"
#include "updater/core/SystemServices.h"
#include "updater/core/UpdateInfo.h"
#include "updater/download/Sha256File.h"

namespace updater {
namespace {

// The newline is added to the UTF-8 bytes rather than to the QString. Each line is flushed at
// once, so a script reading the pipe gets it before the tool's exit code is returned.
void printLine(const QString& text) {
  const QByteArray bytes = text.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  std::fflush(stdout);
}

// Paths arrive in the local 8-bit encoding. There is no bounds check, so callers pass only indices
// that the argument count checked in `is` has already shown to exist.
QString argument(char** argv, int index) {
  return QString::fromLocal8Bit(argv[index]);
}

// Exits 0 only when Qt reports SSL support; the tests expect "SSL available".
int sslCheck() {
  const bool available = QSslSocket::supportsSsl();
  printLine(available ? QStringLiteral("SSL available") : QStringLiteral("SSL unavailable"));
  return available ? 0 : 1;
}

// An empty digest is the failure signal, and the error text is printed in its place. For example,
// a missing file prints "Could not open the installer: <path>" and exits with 1.
int hashFile(const QString& path) {
  QString error;
  const QString digest = sha256OfFile(path, &error);
  printLine(digest.isEmpty() ? error : digest);
  return digest.isEmpty() ? 1 : 0;
}

// The version is printed verbatim, so a new_version of "2.0.2 " comes out as "valid 2.0.2 " with
// its trailing space.
int checkInfo(const QString& path) {
  UpdateInfo info;
  QString error;
  if (!readUpdateInfo(path, &info, &error)) {
    printLine(error);
    return 1;
  }
  printLine(QStringLiteral("valid ") + info.new_version);
  return 0;
}

// Prints nothing; only the exit code answers. For the 15-byte test installer, "16" or "fifteen"
// (which parses to 0) both return 1 without reading the file. A missing path fails isFile even
// with size "0". The argument is uppercased before comparison, so lowercase hex passes, and an
// empty digest from a failed hash never matches.
int verifyFile(const QString& path, char* digestArgument, char* sizeArgument) {
  // Text that is not a number counts as size 0; a size that differs needs no hashing.
  const qint64 size = QString::fromLatin1(sizeArgument).toLongLong();
  const QFileInfo file(path);
  if (!file.isFile() || file.size() != size)
    return 1;
  const QString digest = sha256OfFile(path);
  return !digest.isEmpty() && digest == QString::fromLatin1(digestArgument).toUpper() ? 0 : 1;
}

// A healthy probe prints "ready" and returns 0. Otherwise the probe's reason is printed, such as
// "The virtual audio device is not installed.", and 1 is returned.
int printProbe(const DeviceProbe& probe) {
  printLine(probe.healthy ? QStringLiteral("ready") : probe.reason);
  return probe.healthy ? 0 : 1;
}

}  // namespace

// The counts include the program name: "--hash" needs 3 so argv[2] exists, and "--verify-file"
// needs 5 for the path, the digest and the size.
bool runConsoleTool(int argc, char** argv, int* exitCode) {
  if (argc < 2)
    return false;
  const char* option = argv[1];
  auto is = [&](const char* name, int lowestCount) {
    return std::strcmp(option, name) == 0 && argc >= lowestCount;
  };
  // Each tool runs with a core application object made from the arguments.
  auto run = [&](auto tool) {
    // Built only after a match and destroyed when the tool returns, so no application object
    // exists when false is returned and the window roles build their own.
    QCoreApplication application(argc, argv);
    *exitCode = tool();
    return true;
  };

  if (is("--ssl-check", 2))
    return run([] { return sslCheck(); });
  if (is("--hash", 3))
    return run([&] { return hashFile(argument(argv, 2)); });
  if (is("--check-info", 3))
    return run([&] { return checkInfo(argument(argv, 2)); });
  if (is("--verify-file", 5))
    return run([&] { return verifyFile(argument(argv, 2), argv[3], argv[4]); });
  // Prints nothing; exits 0 only when an installed product with an uninstaller is found for this
  // executable path.
  if (is("--probe-installed", 3)) {
    return run(
        [&] { return findInstalledProductWithUninstaller(argument(argv, 2)).found ? 0 : 1; });
  }
  if (is("--probe-vusb", 3))
    return run([&] { return printProbe(probeVusbDevice(argument(argv, 2))); });
  if (is("--probe-vusb-present", 2))
    return run([] { return probeVusbDevice(QString()).present ? 0 : 1; });
  // Absence also needs the probe to have inspected the devices, so a probe that could not look at
  // them never counts as "absent".
  if (is("--probe-vusb-absent", 2)) {
    return run([] {
      const DeviceProbe probe = probeVusbDevice(QString());
      return probe.inspected && !probe.present ? 0 : 1;
    });
  }
  if (is("--probe-audio", 3))
    return run([&] { return printProbe(probeAudioDevice(argument(argv, 2))); });
  if (is("--probe-audio-absent", 2)) {
    return run([] {
      const DeviceProbe probe = probeAudioDevice(QString());
      return probe.inspected && !probe.present ? 0 : 1;
    });
  }
  if (is("--probe-audio-attached-conflict", 2)) {
    return run([] {
      const DeviceProbe probe = probeAudioDevice(QString());
      printLine(probe.attachedConflict ? QStringLiteral("attached-conflict") : probe.reason);
      return probe.attachedConflict ? 0 : 1;
    });
  }
  // Needs only the option itself; the file path is used when a third argument exists. It always
  // exits 0, because the state line is for diagnosis rather than a verdict.
  if (is("--probe-audio-state", 2)) {
    return run([&] {
      printLine(probeStateLine(probeAudioDevice(argc >= 3 ? argument(argv, 2) : QString())));
      return 0;
    });
  }
  if (is("--probe-daemon", 2))
    return run([] { return isDaemonRunning() ? 0 : 1; });
  // Takes the executable path and the expected version; prints nothing.
  if (is("--probe-version", 4)) {
    return run(
        [&] { return installedVersionEquals(argument(argv, 2), argument(argv, 3)) ? 0 : 1; });
  }
  // An unknown option, or a known one with too few arguments, ends here without touching
  // *exitCode.
  return false;
}

}  // namespace updater
