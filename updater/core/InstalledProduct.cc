/*
 * Looks up the product's uninstall registration under Windows' Uninstall key. It tries two app ids
 * in the 32-bit and then 64-bit registry views of the machine hive, then the user hive, and reads
 * the uninstaller, install location and display version. findInstalledProduct does the search; its
 * wrappers only decide whether the uninstaller file must exist. readInstalledVersion reads
 * config.ini beside a registered program, and validateKeepMarker checks a marker file in the
 * install folder against the display version and the uninstaller's SHA-256.
 */
#include "updater/core/InstalledProduct.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <memory>
#include <vector>

#include "platform/EnvironmentText.h"
#include "platform/Registry.h"
#include "updater/core/CommandLineText.h"

namespace updater {
namespace {

// Ends with a backslash, so an app id is appended directly to form the key path.
const char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const char* const kAppIds[] = {"{3BD185FD-74DB-4935-98FF-857D90067B60}_is1",
                               "{3BD185FD-74DB-4935-98FF-857D90067B59}_is1"};
constexpr qint64 kHashChunk = 1048576;

// The lower-case SHA-256 of a file read 1 MiB at a time; empty when it cannot be read to its end.
QString sha256Hex(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return QString();
  QCryptographicHash hash(QCryptographicHash::Sha256);
  while (true) {
    const QByteArray chunk = file.read(kHashChunk);
    // read returns empty both at end of file and on an error; error() tells the two apart.
    if (chunk.isEmpty()) {
      if (file.error() != QFileDevice::NoError)
        return QString();
      break;
    }
    hash.addData(chunk);
  }
  return QString::fromLatin1(hash.result().toHex());
}

}  // namespace

// Decodes the raw value as little-endian UTF-16 and accepts only string and expandable-string
// values of at least 2 bytes. Trailing NULs are removed, and for an expandable string each %VAR%
// is replaced by its environment value.
QString readRegistryString(const platform::RegistryKey& key, const QString& name) {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (!key.QueryValue(name.toStdString(), &type, &data))
    return QString();
  if ((type != platform::kRegSz && type != platform::kRegExpandSz) || data.size() < 2)
    return QString();
  QString text;
  for (size_t i = 0; i + 1 < data.size(); i += 2)
    text += QChar(static_cast<ushort>(data[i] | (data[i + 1] << 8)));
  while (text.endsWith(QChar(0)))
    text.chop(1);
  if (type == platform::kRegExpandSz)
    text = QString::fromStdString(platform::ExpandEnvironmentText(text.toStdString()));
  return text;
}

InstalledProduct findInstalledProduct(const QString& appPath, bool requireUninstaller) {
  // An empty appPath leaves wanted empty, which accepts any registration.
  const QString wanted = appPath.isEmpty() ? QString() : QFileInfo(appPath).absolutePath();
  const struct {
    platform::RegistryHive hive;
    uint32_t view;
  } places[] = {
      {platform::RegistryHive::kLocalMachine, platform::kKeyWow64_32Key},
      {platform::RegistryHive::kLocalMachine, platform::kKeyWow64_64Key},
      {platform::RegistryHive::kCurrentUser, platform::kKeyWow64_32Key},
      {platform::RegistryHive::kCurrentUser, platform::kKeyWow64_64Key},
  };
  // The first key, in this order, that passes every check is returned.
  for (const auto& place : places) {
    for (const char* appId : kAppIds) {
      const std::string keyPath = std::string(kUninstallKey) + appId;
      std::unique_ptr<platform::RegistryKey> key =
          platform::RegistryKey::Open(place.hive, keyPath, platform::kKeyRead | place.view);
      if (!key)
        continue;
      InstalledProduct product;
      const QString uninstallString = readRegistryString(*key, QStringLiteral("UninstallString"));
      product.installLocation = readRegistryString(*key, QStringLiteral("InstallLocation"));
      product.displayVersion = readRegistryString(*key, QStringLiteral("DisplayVersion"));
      key.reset();
      // An empty UninstallString names no program (CommandLineToArgvW would answer with the
      // updater's own path).
      const QStringList arguments = splitCommandLine(uninstallString);
      product.uninstaller = arguments.isEmpty() ? QString() : arguments.first();
      // Without InstallLocation, the uninstaller's folder is used instead; a key that has neither
      // is skipped.
      if (product.installLocation.isEmpty()) {
        if (product.uninstaller.isEmpty())
          continue;
        product.installLocation = QFileInfo(product.uninstaller).absolutePath();
      }
      // Compared after cleanPath and without case, so "C:/App/" and "c:/app" match.
      if (!wanted.isEmpty() && QDir::cleanPath(product.installLocation)
                                       .compare(QDir::cleanPath(wanted), Qt::CaseInsensitive) != 0)
        continue;
      // A key whose uninstaller file is missing is passed over, and the search continues with the
      // next key.
      if (requireUninstaller && !QFile::exists(product.uninstaller))
        continue;
      product.keyPath = QString::fromStdString(keyPath);
      product.found = true;
      return product;
    }
  }
  return InstalledProduct();
}

InstalledProduct findInstalledProductWithUninstaller(const QString& appPath) {
  return findInstalledProduct(appPath, true);
}

bool isProductRegistered(const QString& appPath) {
  return findInstalledProduct(appPath, false).found;
}

QString readInstalledVersion(const QString& appPath) {
  if (!isProductRegistered(appPath) || !QFileInfo::exists(appPath))
    return QString();
  // The App/Version key is Version in the [App] section of config.ini in the program's folder.
  const QSettings config(QFileInfo(appPath).absolutePath() + QStringLiteral("/config.ini"),
                         QSettings::IniFormat);
  return config.value(QStringLiteral("App/Version")).toString().trimmed();
}

bool installedVersionEquals(const QString& appPath, const QString& expected) {
  const QString installed = readInstalledVersion(appPath);
  // An empty installed version never counts as equal, even when the expected version is empty.
  return !installed.isEmpty() && installed == expected.trimmed();
}

// The marker must hold exactly two non-empty lines: the display version (compared without case)
// and a 64-digit hex SHA-256 of the uninstaller. A missing uninstaller gives an empty hash, so the
// check fails.
bool validateKeepMarker(const InstalledProduct& product, const QString& marker) {
  if (!product.found || product.displayVersion.trimmed().isEmpty())
    return false;
  QFile file(QDir(product.installLocation).filePath(QStringLiteral("TolvaneDriver/") + marker));
  if (!file.open(QIODevice::ReadOnly))
    return false;
  const QStringList lines =
      QString::fromUtf8(file.readAll())
          .trimmed()
          .split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts);
  if (lines.size() != 2)
    return false;
  if (lines[0].trimmed().compare(product.displayVersion.trimmed(), Qt::CaseInsensitive) != 0)
    return false;
  const QString digest = lines[1].trimmed();
  static const QRegularExpression hexDigest(QStringLiteral("^[0-9a-fA-F]{64}$"));
  if (!hexDigest.match(digest).hasMatch())
    return false;
  const QString actual = sha256Hex(product.uninstaller);
  return !actual.isEmpty() && actual.compare(digest, Qt::CaseInsensitive) == 0;
}

bool validateVusbKeepMarker(const InstalledProduct& product) {
  return validateKeepMarker(product, QStringLiteral("keep-vusb-v1.txt"));
}

bool validateAudioKeepMarker(const InstalledProduct& product) {
  return validateKeepMarker(product, QStringLiteral("keep-audio-v1.txt"));
}

}  // namespace updater
