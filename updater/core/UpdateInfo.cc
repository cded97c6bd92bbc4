/*
 * Reads the JSON update record handed to the updater and accepts it only when every field needed
 * to fetch and check the installer is usable. readUpdateInfo opens the file and passes its bytes
 * to parseUpdateInfo. That function fills a local record and copies it into *info only after all
 * checks pass, so a failed call leaves the caller's record as it was. isSha256Text is also used by
 * the recovery-state check.
 */
#include "updater/core/UpdateInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QUrl>
#include <cmath>

namespace updater {
namespace {

const char kInvalidFields[] =
    "The update information must contain valid app_path, new_version, installer_url, "
    "installer_size, and installer_sha256 fields. The installer URL must use HTTPS.";

// Lets each failure be a single return statement. The text is dropped when the caller passed no
// error pointer.
bool fail(QString* error, const QString& text) {
  if (error != nullptr)
    *error = text;
  return false;
}

}  // namespace

bool isSha256Text(const QString& digest) {
  // The pattern is static, so it is compiled once. It accepts only upper case, which is why
  // callers upper-case the digest first.
  static const QRegularExpression pattern(QStringLiteral("^[0-9A-F]{64}$"));
  return pattern.match(digest).hasMatch();
}

qint64 installerSizeFromJson(const QJsonValue& value) {
  double number = 0;
  if (value.isDouble()) {
    number = value.toDouble();
  } else if (value.isString()) {
    bool ok = false;
    const qlonglong parsed = value.toString().toLongLong(&ok);
    // A string must be a whole integer. "123" gives 123, while "12.5", "abc", "0" and "-5" all
    // give 0.
    return ok && parsed > 0 && parsed <= kMaxInstallerSize ? parsed : 0;
  } else {
    return 0;
  }
  // A fraction, a negative or a huge number is no file size (converted as it stands, 1e30 would
  // become a negative 64-bit number and 12345.7 a size that is not the file's).
  if (!std::isfinite(number) || number != std::floor(number) || number < 1 ||
      number > static_cast<double>(kMaxInstallerSize))
    return 0;
  return static_cast<qint64>(number);
}

bool readUpdateInfo(const QString& path, UpdateInfo* info, QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return fail(error, QStringLiteral("Could not read the update information file: %1").arg(path));
  return parseUpdateInfo(file.readAll(), info, error);
}

bool parseUpdateInfo(const QByteArray& bytes, UpdateInfo* info, QString* error) {
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
  if (parseError.error != QJsonParseError::NoError || !document.isObject())
    return fail(error, QStringLiteral("The update information is not valid JSON."));
  const QJsonObject object = document.object();

  UpdateInfo read;
  read.app_path = object.value(QStringLiteral("app_path")).toString();
  read.new_version = object.value(QStringLiteral("new_version")).toString();
  read.installer_url = object.value(QStringLiteral("installer_url")).toString();
  read.installer_sha256 =
      object.value(QStringLiteral("installer_sha256")).toString().trimmed().toUpper();
  read.installer_size = installerSizeFromJson(object.value(QStringLiteral("installer_size")));
  read.memo = object.value(QStringLiteral("memo")).toString();
  // Literal backslash-r-backslash-n pairs in the text become real line breaks. The pair is
  // replaced before the lone backslash-n; in the other order, a backslash-r would be left in front
  // of each break.
  read.memo.replace(QStringLiteral("\\r\\n"), QStringLiteral("\n"));
  read.memo.replace(QStringLiteral("\\n"), QStringLiteral("\n"));

  const QFileInfo app(read.app_path);
  const QUrl url(read.installer_url, QUrl::TolerantMode);
  // Unlike the recovery check, app_path must name a file that exists now. The version only has to
  // contain something other than spaces, and it is kept untrimmed.
  const bool valid = !read.app_path.isEmpty() && QDir::isAbsolutePath(read.app_path) &&
                     app.exists() && app.isFile() && !read.new_version.trimmed().isEmpty() &&
                     url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0 &&
                     !url.host().isEmpty() && isSha256Text(read.installer_sha256) &&
                     read.installer_size > 0;
  if (!valid)
    return fail(error, QString::fromLatin1(kInvalidFields));
  *info = read;
  return true;
}

}  // namespace updater
