/*
 * Tests the file check behind installer verification. It covers sha256OfFile's digest and error
 * texts, and verifyInstallerFile's verdicts on sound, altered, short, missing, cancelled and
 * folder inputs. It also checks that verifyInstallerInBackground delivers its result on the
 * context object's thread, or not at all once that object is gone. Each test first writes a 3 MiB
 * + 17 byte file of 'x' into a fresh temporary folder and keeps its upper-case digest.
 */
#include "updater/download/InstallerVerification.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <memory>

#include "tests/support/TempFolder.h"
#include "updater/download/Sha256File.h"

namespace updater {
namespace {

class InstallerVerificationTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    path_ = QString::fromStdString(folder_.path()) + "/Tolvane_setup.exe";
    // 3145745 bytes: three full 1 MiB reads plus a last read of 17 bytes.
    content_ = QByteArray(3 * 1048576 + 17, 'x');  // several 1 MiB reads
    Write(content_);
    digest_ = QString::fromLatin1(
        QCryptographicHash::hash(content_, QCryptographicHash::Sha256).toHex().toUpper());
  }
  void Write(const QByteArray& bytes) {
    QFile file(path_);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
  }

  testing_support::TempFolder folder_{"tolvane-verify-"};
  QString path_;
  QByteArray content_;
  QString digest_;
};

TEST_F(InstallerVerificationTest, Sha256OfFileGivesUpperCaseDigestOrItsError) {
  Write("abc");
  QString error;
  EXPECT_EQ(sha256OfFile(path_, &error).toStdString(),
            "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  EXPECT_TRUE(error.isEmpty());

  const QString missing = path_ + ".gone";
  EXPECT_TRUE(sha256OfFile(missing, &error).isEmpty());
  EXPECT_EQ(error, "Could not open the installer: " + missing);
  EXPECT_TRUE(sha256OfFile(missing).isEmpty()) << "no error text asked for";

  // The flag is already set, so sha256OfFile stops before its first read.
  const std::atomic<bool> cancelled{true};
  EXPECT_TRUE(sha256OfFile(path_, &error, &cancelled).isEmpty());
  EXPECT_EQ(error.toStdString(), "Verification cancelled.");
}

TEST_F(InstallerVerificationTest, SizeAndDigestDecide) {
  QByteArray altered = content_;
  // Only the last byte changes, so the size still matches and only the hash can tell.
  altered[altered.size() - 1] = 'y';
  const std::atomic<bool> cancelled{true};
  struct Case {
    const char* name;
    QByteArray content;  // empty: the file is deleted
    qint64 size;
    const std::atomic<bool>* flag;
    bool ok;
    const char* reason;
  };
  // Every case is checked against digest_, the digest of the full content, whatever the file holds
  // at the time.
  const Case cases[] = {
      {"sound", content_, content_.size(), nullptr, true, ""},
      {"last byte altered", altered, content_.size(), nullptr, false,
       "The SHA-256 hash does not match."},
      {"one byte short", content_.left(content_.size() - 1), content_.size(), nullptr, false,
       "The file is missing or its size does not match."},
      {"deleted", QByteArray(), content_.size(), nullptr, false,
       "The file is missing or its size does not match."},
      {"cancelled", content_, content_.size(), &cancelled, false, "Verification cancelled."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.content.isEmpty())
      QFile::remove(path_);
    else
      Write(c.content);
    const VerificationResult result = verifyInstallerFile(path_, c.size, digest_, c.flag);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.reason.toStdString(), c.reason);
  }
  // A folder path with size 0 must still fail.
  EXPECT_FALSE(verifyInstallerFile(folder_.path().c_str(), 0, digest_, nullptr).ok)  // a folder
      << "only a regular file is an installer";
}

TEST_F(InstallerVerificationTest, BackgroundResultArrivesOnTheContextThread) {
  QObject context;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  bool called = false;
  bool ok = false;
  QString reason = "unset";
  // The loop runs until the continuation quits it. A 20 s timer quits it anyway, so a lost
  // continuation fails the test instead of hanging it.
  QEventLoop loop;
  verifyInstallerInBackground(&context, path_, content_.size(), digest_, flag,
                              [&](bool resultOk, const QString& resultReason) {
                                // The result must arrive on the thread that owns context, here the
                                // test's main thread.
                                EXPECT_EQ(QThread::currentThread(), context.thread());
                                called = true;
                                ok = resultOk;
                                reason = resultReason;
                                loop.quit();
                              });
  QTimer::singleShot(20000, &loop, &QEventLoop::quit);
  loop.exec();
  ASSERT_TRUE(called);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(reason.isEmpty());
}

// The window may be closed while its verification runs: the continuation must not run then.
TEST_F(InstallerVerificationTest, ContinuationNeverRunsOnceTheContextIsGone) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  bool called = false;
  {
    QObject context;
    // context is destroyed at the end of this block, before any event processing can deliver the
    // result.
    verifyInstallerInBackground(&context, path_, content_.size(), digest_, flag,
                                [&](bool, const QString&) { called = true; });
    // Setting the flag lets the worker stop early, as a closing window would request.
    flag->store(true);
  }
  // Waits for the worker to end, then sends and processes posted events. A queued continuation
  // would run here if one had been kept.
  QThreadPool::globalInstance()->waitForDone(20000);
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_FALSE(called);
  // Only the test's own shared_ptr remains, so the worker's copy of the flag has been released.
  EXPECT_EQ(flag.use_count(), 1) << "the worker gave up its share of the flag";
}

}  // namespace
}  // namespace updater
