// Download of the new installer over HTTPS into a ".part" file, hashed while it is written; only
// a download of exactly the published size and SHA-256 is renamed to the installer file.
//
// Lives on the GUI thread and runs there through Qt's asynchronous network signals; every
// signal below is emitted on that thread, some of them inside the call that caused them:
// startDownload ends in started() or ended(kFailed); cancel() ends in ended(kCancelled) before it
// returns, because QNetworkReply::abort() emits finished inside the call. Nothing here touches
// the reply after aborting it: the finished handler has cleared it by then.
//
// Redirects are followed, never from HTTPS to plain HTTP; a download ends as failed after
// inactivityTimeoutMs without data (30 s; a setting so tests need not wait).
#pragma once

#include <QCryptographicHash>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

namespace updater {

// "%1 MB" with bytes / 1048576 in fixed notation with one decimal ("1.5 MB", "0.0 MB").
QString formatMegabytes(qint64 bytes);

struct DownloadTarget {
  QString url;     // https address (parsed in tolerant mode)
  QString sha256;  // 64 upper-case hexadecimal digits
  qint64 size = 0;
  QString workDir;        // created when missing
  QString partPath;       // written while the download runs
  QString installerPath;  // the verified installer
};

class InstallerDownload : public QObject {
  Q_OBJECT
 public:
  enum class Outcome { kSaved, kFailed, kCancelled };
  Q_ENUM(Outcome)

  // Bytes available to the caller on the volume of a folder; -1 when the volume is not valid or
  // not ready (then there is no space check).
  using FreeSpaceQuery = std::function<qint64(const QString& folder)>;

  explicit InstallerDownload(QObject* parent = nullptr);
  // A running download is dropped without any signal.
  ~InstallerDownload() override;

  void setInactivityTimeout(int ms) { inactivityTimeoutMs_ = ms; }
  void setFreeSpaceQuery(FreeSpaceQuery query) { freeSpace_ = std::move(query); }

  bool running() const { return reply_ != nullptr; }
  qint64 bytesReceived() const { return bytesReceived_; }

  // Begins a download; false (and nothing else) when one runs. Deletes the part and installer
  // files first. Fails at once (ended(kFailed)) when the volume lacks size + 16 MiB or the part
  // file cannot be created.
  bool startDownload(const DownloadTarget& target);

  // The user's cancel: the download ends in ended(kCancelled) and its part file is deleted.
  void cancel();

 signals:
  void started();
  void progress(qint64 bytesReceived);  // after each batch of data written
  void verifying();                     // the body is complete; size and digest are compared
  // kSaved: the installer file is in place. kFailed: message says why. kCancelled: empty message.
  void ended(updater::InstallerDownload::Outcome outcome, const QString& message);

 private slots:
  void onDataReady();
  void onDownloadFinished();
  void onDownloadTimeout();

 private:
  void Fail(const QString& message);

  QNetworkAccessManager* network_;  // child of this
  QNetworkReply* reply_ = nullptr;  // the running download
  QTimer downloadTimer_;
  QFile partFile_;
  QCryptographicHash hash_{QCryptographicHash::Sha256};
  DownloadTarget target_;
  qint64 bytesReceived_ = 0;
  bool userCancelled_ = false;
  bool downloadFailed_ = false;  // aborted here; message_ holds the reason
  QString message_;
  int inactivityTimeoutMs_ = 30000;
  FreeSpaceQuery freeSpace_;
};

}  // namespace updater
