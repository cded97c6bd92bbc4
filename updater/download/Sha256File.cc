/*
 * Hashes a file with SHA-256 in 1 MiB blocks and returns the upper-case hex digest. An optional
 * cancel flag is checked before each read, and an optional error text is filled on failure, when
 * the result is empty.
 */
#include "updater/download/Sha256File.h"

#include <QCryptographicHash>
#include <QFile>

namespace updater {
namespace {

constexpr qint64 kReadSize = 1048576;

QString Fail(QString* error, const QString& text) {
  if (error)
    *error = text;
  return QString();
}

}  // namespace

QString sha256OfFile(const QString& path, QString* error, const std::atomic<bool>* cancelFlag) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return Fail(error, QString("Could not open the installer: %1").arg(path));
  QCryptographicHash hash(QCryptographicHash::Sha256);
  while (!file.atEnd()) {
    if (cancelFlag && cancelFlag->load())
      return Fail(error, "Verification cancelled.");
    const QByteArray block = file.read(kReadSize);
    // QFile::read returns an empty block both at the real end of the file and on a read error, so
    // error() decides which case this is.
    if (block.isEmpty()) {
      if (file.error() != QFileDevice::NoError)
        return Fail(error, QString("Could not read the installer: %1").arg(file.errorString()));
      break;  // the file ended early (it shrank while being read)
    }
    hash.addData(block);
  }
  // The 32-byte digest becomes 64 hex digits, upper-cased so it compares equal to the test's
  // expected digests.
  return QString::fromLatin1(hash.result().toHex().toUpper());
}

}  // namespace updater
