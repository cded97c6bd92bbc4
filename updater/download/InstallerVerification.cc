/*
 * verifyInstallerFile checks the file's type and size before hashing, so a wrong-sized file is
 * refused without being read. verifyInstallerInBackground runs that check on a pool thread through
 * a manually driven future. The future's watcher hands the result back on context's thread.
 */
#include "updater/download/InstallerVerification.h"

#include <QFileInfo>
#include <QFutureInterface>
#include <QFutureWatcher>
#include <QObject>
#include <QPair>
#include <QThreadPool>

#include "updater/download/Sha256File.h"

namespace updater {

VerificationResult verifyInstallerFile(const QString& path,
                                       qint64 expectedSize,
                                       const QString& expectedSha256,
                                       const std::atomic<bool>* cancelFlag) {
  const QFileInfo info(path);
  if (!info.isFile() || info.size() != expectedSize)
    return {false, "The file is missing or its size does not match."};
  QString error;
  const QString digest = sha256OfFile(path, &error, cancelFlag);
  // An empty digest means hashing stopped (an error or the cancel flag). A reported error then
  // takes precedence over the mismatch text.
  if (!digest.isEmpty() && digest == expectedSha256)
    return {true, QString()};
  if (!error.isEmpty())
    return {false, error};
  return {false, "The SHA-256 hash does not match."};
}

void verifyInstallerInBackground(QObject* context,
                                 const QString& path,
                                 qint64 expectedSize,
                                 const QString& expectedSha256,
                                 std::shared_ptr<std::atomic<bool>> cancelFlag,
                                 VerificationContinuation done) {
  using Result = QPair<bool, QString>;
  auto* watcher = new QFutureWatcher<Result>(context);
  // Connected with context as receiver, so the lambda runs on context's thread and never after
  // context is gone.
  QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done] {
    const Result result = watcher->result();
    watcher->deleteLater();
    done(result.first, result.second);
  });
  QFutureInterface<Result> promise;
  // Started before the watcher sees it; reportFinished on the worker then makes the watcher emit
  // finished.
  promise.reportStarted();
  watcher->setFuture(promise.future());
  QThreadPool::globalInstance()->start(
      [promise, path, expectedSize, expectedSha256, cancelFlag]() mutable {
        const VerificationResult result =
            verifyInstallerFile(path, expectedSize, expectedSha256, cancelFlag.get());
        promise.reportResult(Result(result.ok, result.reason));
        promise.reportFinished();
      });
}

}  // namespace updater
