// Verification of the installer file on disk: its size and SHA-256 against the published ones.
// Before the installer is used for anything (uninstalling the old version, opening setup,
// resuming) the window verifies it again, so that a file changed after its download is never run;
// the step that runs it calls verifyInstallerFile once more right before, on its own thread.
#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class QObject;

namespace updater {

struct VerificationResult {
  bool ok = false;
  QString reason;  // empty when ok
};

// Called on any thread. (false, "The file is missing or its size does not match.") unless path is
// a regular file of expectedSize bytes; then its digest must equal expectedSha256 (upper case).
VerificationResult verifyInstallerFile(const QString& path,
                                       qint64 expectedSize,
                                       const QString& expectedSha256,
                                       const std::atomic<bool>* cancelFlag);

// Runs on the thread of the context object that verifyInstallerInBackground was given.
using VerificationContinuation = std::function<void(bool ok, const QString& reason)>;

// Called on context's thread. Runs verifyInstallerFile on one thread of Qt's global thread pool
// with copies of the inputs and its own share of cancelFlag; done runs on context's thread with
// the result. The watcher that delivers it is a child of context: when context is destroyed first,
// done never runs (set the flag before, so the worker stops at its next 1 MiB read).
void verifyInstallerInBackground(QObject* context,
                                 const QString& path,
                                 qint64 expectedSize,
                                 const QString& expectedSha256,
                                 std::shared_ptr<std::atomic<bool>> cancelFlag,
                                 VerificationContinuation done);

}  // namespace updater
