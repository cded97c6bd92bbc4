// The update information file that the program starting an update writes, and its reading.
#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QtGlobal>

namespace updater {

struct UpdateInfo {
  QString app_path;          // absolute path of the installed application's executable
  QString new_version;       // as read, not trimmed
  QString installer_url;     // https address of the new installer
  QString installer_sha256;  // 64 upper-case hexadecimal digits
  qint64 installer_size = 0;
  QString memo;  // release notes with their line breaks restored
};

// The largest installer size taken: far below where "size + 16 MiB" of the free-space check
// could overflow, and exact in a JSON number.
constexpr qint64 kMaxInstallerSize = qint64(1) << 53;

// Reads and checks the file. On failure the record is left as it was and *error (when given) is
// one of the three texts of the file's errors.
bool readUpdateInfo(const QString& path, UpdateInfo* info, QString* error = nullptr);

// The same reading and checks on the file's bytes (the last two error texts).
bool parseUpdateInfo(const QByteArray& bytes, UpdateInfo* info, QString* error = nullptr);

// "^[0-9A-F]{64}$".
bool isSha256Text(const QString& digest);

// The size as a JSON number or a numeric string; 0 (refused) for anything that is not a whole
// number from 1 to kMaxInstallerSize.
qint64 installerSizeFromJson(const QJsonValue& value);

}  // namespace updater
