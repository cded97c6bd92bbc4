/*
 * Streams the installer into the part file and the hash, then decides its outcome. startDownload
 * checks free space, opens the part file and issues the GET. onDataReady writes and hashes each
 * chunk, checks the size limit and restarts the inactivity timer. Cancel, a write failure, an
 * oversized body and a timeout all abort the reply, so each ends in onDownloadFinished. That
 * handler emits ended and renames the part file only on an exact size and digest match.
 */
#include "updater/download/InstallerDownload.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStorageInfo>
#include <QUrl>

namespace updater {
namespace {

constexpr qint64 kChunkSize = 65536;
// The download fails when free minus size is at most this, so 16 MiB must stay free. With 100 MB
// to fetch, 100 MB + 16777215 free fails, and one byte more passes.
constexpr qint64 kSpaceMargin = 16777215;  // the volume keeps more than this beside the installer

qint64 VolumeFreeSpace(const QString& folder) {
  const QStorageInfo volume(folder);
  if (!volume.isValid() || !volume.isReady())
    return -1;
  return volume.bytesAvailable();
}

}  // namespace

QString formatMegabytes(qint64 bytes) {
  // 1572864 bytes gives 1.5 MB.
  return QString("%1 MB").arg(static_cast<double>(bytes) / 1048576.0, 0, 'f', 1);
}

InstallerDownload::InstallerDownload(QObject* parent)
    : QObject(parent), network_(new QNetworkAccessManager(this)), freeSpace_(VolumeFreeSpace) {
  qRegisterMetaType<Outcome>();  // for queued connections and signal spies
  downloadTimer_.setSingleShot(true);
  connect(&downloadTimer_, &QTimer::timeout, this, &InstallerDownload::onDownloadTimeout);
}

InstallerDownload::~InstallerDownload() {
  if (reply_) {
    // Destroying the manager destroys the reply; nothing of it may reach this half-gone object.
    reply_->disconnect(this);
    reply_ = nullptr;
  }
}

bool InstallerDownload::startDownload(const DownloadTarget& target) {
  if (reply_)
    return false;
  target_ = target;
  QDir().mkpath(target_.workDir);
  // Removing the old files first means a failed download never leaves an earlier installer that
  // could be taken for this one.
  QFile::remove(target_.partPath);
  QFile::remove(target_.installerPath);

  const qint64 available = freeSpace_ ? freeSpace_(target_.workDir) : -1;
  // -1 from the query skips the check. Otherwise the volume must hold the installer plus more than
  // kSpaceMargin.
  if (available >= 0 && (available < target_.size || available - target_.size <= kSpaceMargin)) {
    emit ended(Outcome::kFailed, "Not enough disk space to store the installer.");
    // Returns true even on failure: false only means a download was already running, and the
    // outcome comes through ended.
    return true;
  }
  partFile_.setFileName(target_.partPath);
  if (!partFile_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    emit ended(Outcome::kFailed,
               QString("Could not create the download file: %1").arg(partFile_.errorString()));
    return true;
  }
  // Reset before the reply exists, because its handlers read these fields.
  hash_.reset();
  bytesReceived_ = 0;
  userCancelled_ = false;
  downloadFailed_ = false;
  message_.clear();

  QNetworkRequest request(QUrl(target_.url, QUrl::TolerantMode));
  // Refuses redirects from HTTPS to HTTP; onDownloadFinished also checks the final scheme.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  reply_ = network_->get(request);
  connect(reply_, &QNetworkReply::readyRead, this, &InstallerDownload::onDataReady);
  connect(reply_, &QNetworkReply::finished, this, &InstallerDownload::onDownloadFinished);
  // Measures inactivity: started here and restarted after each batch in onDataReady.
  downloadTimer_.start(inactivityTimeoutMs_);
  emit started();
  return true;
}

void InstallerDownload::cancel() {
  if (!reply_)
    return;
  userCancelled_ = true;
  reply_->abort();  // the finished handler runs inside and clears reply_
}

void InstallerDownload::Fail(const QString& message) {
  downloadFailed_ = true;
  message_ = message;
  reply_->abort();  // the finished handler runs inside and clears reply_
}

void InstallerDownload::onDataReady() {
  if (!reply_ || userCancelled_ || downloadFailed_)
    return;
  while (reply_->bytesAvailable() > 0) {
    const QByteArray chunk = reply_->read(kChunkSize);
    if (chunk.isEmpty())
      break;
    // Loops because write may take fewer bytes than offered; a result of zero or less is an error.
    for (qint64 written = 0; written < chunk.size();) {
      const qint64 step = partFile_.write(chunk.constData() + written, chunk.size() - written);
      if (step <= 0) {
        Fail(QString("Could not write the download file: %1").arg(partFile_.errorString()));
        return;
      }
      written += step;
    }
    // Hashed only once fully written, so the digest describes exactly the bytes in the file.
    hash_.addData(chunk);
    bytesReceived_ += chunk.size();
    // Checked after each chunk, so an oversized body is stopped early rather than filling the
    // disk.
    if (bytesReceived_ > target_.size) {
      Fail("The download exceeds the published file size.");
      return;
    }
  }
  downloadTimer_.start(inactivityTimeoutMs_);
  emit progress(bytesReceived_);
}

void InstallerDownload::onDownloadTimeout() {
  if (!reply_ || userCancelled_ || downloadFailed_)
    return;
  Fail("No download data was received for 30 seconds. The connection timed out.");
}

void InstallerDownload::onDownloadFinished() {
  // Kept because the onDataReady call below may Fail. Its abort then runs this handler again
  // inside the call, and that inner run clears reply_ and emits ended.
  QNetworkReply* const reply = reply_;
  if (!reply)
    return;
  onDataReady();
  if (reply_ != reply)  // an abort in there has finished this download already
    return;
  downloadTimer_.stop();

  // Everything needed is read from the reply before it is released. deleteLater is used since this
  // runs inside the reply's own signal.
  const QNetworkReply::NetworkError error = reply->error();
  const QString errorText = reply->errorString();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const bool finalHttps = reply->url().scheme().compare("https", Qt::CaseInsensitive) == 0;
  reply_ = nullptr;
  reply->deleteLater();
  const bool flushed = partFile_.flush();
  partFile_.close();

  if (userCancelled_) {
    QFile::remove(target_.partPath);
    emit ended(Outcome::kCancelled, QString());
    return;
  }
  QString reason;
  // Our own reason comes first, so a Fail's abort is reported as that reason and not as the
  // network's abort error.
  if (downloadFailed_)
    reason = message_;
  else if (!flushed)
    reason = "The file could not be fully written.";
  else if (!finalHttps)
    reason = "The download was redirected to a non-HTTPS address.";
  else if (error != QNetworkReply::NoError)
    reason = errorText;
  else if (status != 200)
    reason = QString("The server returned HTTP %1.").arg(status);
  if (!reason.isEmpty()) {
    QFile::remove(target_.partPath);
    emit ended(Outcome::kFailed, reason);
    return;
  }

  emit verifying();
  const QString digest = QString::fromLatin1(hash_.result().toHex().toUpper());
  // The digest is upper-case hex, so target_.sha256 must be upper case to match.
  if (bytesReceived_ == target_.size && digest == target_.sha256) {
    // QFile::rename does not overwrite an existing file, so any installer file is removed first.
    QFile::remove(target_.installerPath);
    if (QFile::rename(target_.partPath, target_.installerPath)) {
      emit ended(Outcome::kSaved, QString());
    } else {
      QFile::remove(target_.partPath);
      emit ended(Outcome::kFailed, "Could not save the verified installer.");
    }
    return;
  }
  QFile::remove(target_.partPath);
  // With a short or long body, size is the reason reported; only at the right size is the digest
  // blamed.
  emit ended(Outcome::kFailed, bytesReceived_ == target_.size ? "The SHA-256 hash does not match."
                                                              : "The file size does not match.");
}

}  // namespace updater
