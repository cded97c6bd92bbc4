// The installer download against the scripted HTTPS server on loopback, in this process: its
// fresh certificate is trusted through Qt's default TLS configuration, as the system's store
// would trust the real web site's.
#include "updater/download/InstallerDownload.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <memory>

#include "outside/https-server/HttpsTestServer.h"
#include "outside/https-server/TestCertificate.h"
#include "tests/support/TempFolder.h"

namespace updater {
namespace {

using Outcome = InstallerDownload::Outcome;

// 307200 bytes, which is 4.6875 times 65536.
constexpr int kPayloadSize = 300 * 1024;  // several 64 KiB reads
// One 20 s limit for every wait on a signal. It is far above any scripted delay, so a timeout here
// means the download never ended.
constexpr int kWaitMs = 20000;

class InstallerDownloadTest : public testing::Test {
 protected:
  // Runs once for the whole suite. It makes one certificate and adds it to Qt's process-wide
  // default TLS configuration. Every HttpsTestServer built from certificate_ is then trusted by
  // the download, while a server with any other certificate is not.
  static void SetUpTestSuite() {
    certificateFolder_ = new testing_support::TempFolder("tolvane-cert-");
    ASSERT_TRUE(certificateFolder_->ok());
    const auto made =
        outside::TestCertificate::Make(QString::fromStdString(certificateFolder_->path()));
    ASSERT_TRUE(made.ok()) << made.error.toStdString();
    certificate_ = new outside::TestCertificate(made);
    // Trust is added to a copy of the default configuration, which is then set back as the
    // default. Editing the returned object alone would change nothing.
    QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
    trusted.addCaCertificate(made.certificate);
    QSslConfiguration::setDefaultConfiguration(trusted);
  }
  // The two static objects are raw pointers created in SetUpTestSuite. Deleting them here frees
  // the certificate before its folder.
  static void TearDownTestSuite() {
    delete certificate_;
    delete certificateFolder_;
  }

  // Each test gets its own temporary folder, its own server on a fresh port, and the same payload.
  void SetUp() override {
    ASSERT_TRUE(work_.ok());
    server_ =
        std::make_unique<outside::HttpsTestServer>(certificate_->certificate, certificate_->key);
    ASSERT_TRUE(server_->Start());
    payload_.resize(kPayloadSize);
    // A fixed seed makes the random payload identical in every run, so a failure can be reproduced
    // byte for byte.
    QRandomGenerator generator(42);
    for (char& byte : payload_)
      byte = static_cast<char>(generator.generate());
    server_->setPayload(payload_);
    const QString dir = QString::fromStdString(work_.path());
    // The expected digest uses the same upper-case hex form as sha256OfFile, so the download's
    // check compares like with like.
    target_.sha256 = QString::fromLatin1(
        QCryptographicHash::hash(payload_, QCryptographicHash::Sha256).toHex().toUpper());
    target_.size = payload_.size();
    target_.workDir = dir + "/work";
    // The part file and the installer sit side by side in workDir. The tests look for both to see
    // what a download leaves behind.
    target_.partPath = target_.workDir + "/Tolvane_setup.exe.part";
    target_.installerPath = target_.workDir + "/Tolvane_setup.exe";
  }

  // The host is a parameter so a URL can name the same loopback server under another host name.
  // The port always comes from the running server.
  QString Url(const QString& path, const QString& host = "localhost") const {
    return QString("https://%1:%2%3").arg(host).arg(server_->port()).arg(path);
  }

  // Runs a download of path to its end; returns its outcome and message.
  std::pair<Outcome, QString> Run(InstallerDownload& download, const QString& path) {
    // The spy is attached before the start because ended can be emitted inside startDownload
    // itself, as the free-space and part-file tests show.
    QSignalSpy ended(&download, &InstallerDownload::ended);
    target_.url = Url(path);
    EXPECT_TRUE(download.startDownload(target_));
    // Waiting only when nothing has arrived yet. If ended was emitted inside startDownload, wait()
    // would block for a second emission that never comes.
    if (ended.isEmpty()) {
      EXPECT_TRUE(ended.wait(kWaitMs)) << "no end for " << path.toStdString();
    }
    // Anything other than exactly one ended signal returns kCancelled with the count as its
    // message. Every caller's outcome check then fails and shows how often the download ended.
    if (ended.size() != 1)
      return {Outcome::kCancelled, "ended " + QString::number(ended.size()) + " times"};
    // ended carries the outcome as its first argument and the message as its second.
    return {ended[0][0].value<Outcome>(), ended[0][1].toString()};
  }

  // Static so the one certificate outlives each test fixture. Each test reads it through
  // certificate_.
  static testing_support::TempFolder* certificateFolder_;
  static outside::TestCertificate* certificate_;
  testing_support::TempFolder work_{"tolvane-download-"};
  std::unique_ptr<outside::HttpsTestServer> server_;
  QByteArray payload_;
  DownloadTarget target_;
};

testing_support::TempFolder* InstallerDownloadTest::certificateFolder_ = nullptr;
outside::TestCertificate* InstallerDownloadTest::certificate_ = nullptr;

TEST_F(InstallerDownloadTest, ExactPayloadBecomesTheInstallerWithProgressUpToItsSize) {
  // The installer is removed and the folder created before the start, so the test controls exactly
  // what the download replaces.
  QFile::remove(target_.installerPath);
  QDir().mkpath(target_.workDir);
  QFile old(target_.installerPath);  // an installer of an earlier run is replaced
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("old");
  old.close();

  InstallerDownload download;
  QSignalSpy progress(&download, &InstallerDownload::progress);
  QSignalSpy verifying(&download, &InstallerDownload::verifying);
  const auto [outcome, message] = Run(download, "/exact");
  EXPECT_EQ(outcome, Outcome::kSaved) << message.toStdString();
  // Exactly one verifying signal: the hash check runs once, after the transfer.
  EXPECT_EQ(verifying.size(), 1);
  QFile installer(target_.installerPath);
  ASSERT_TRUE(installer.open(QIODevice::ReadOnly));
  EXPECT_TRUE(installer.readAll() == payload_);
  EXPECT_FALSE(QFile::exists(target_.partPath));
  ASSERT_FALSE(progress.isEmpty());
  // Progress values must never fall, and the last one must equal the full size. For example,
  // 307200 is the final value here.
  qint64 last = 0;
  for (const auto& values : progress) {
    EXPECT_GE(values[0].toLongLong(), last);
    last = values[0].toLongLong();
  }
  EXPECT_EQ(last, kPayloadSize);
  EXPECT_EQ(download.bytesReceived(), kPayloadSize);
  EXPECT_FALSE(download.running());
}

// Every scripted answer that must not leave an installer, with the reason the window shows.
TEST_F(InstallerDownloadTest, FaultyAnswersEndFailedWithTheirReasonAndLeaveNoFile) {
  // A case gives either an exact reason, or a prefix for messages whose tail comes from the
  // network layer.
  struct Case {
    const char* path;
    QString reason;  // empty: checked by the prefix below
    QString prefix;
  };
  // Each path makes the scripted server answer with one fault: one byte too many, too few, a
  // changed byte, a redirect to http, a 204, a 404, or a cut connection.
  const Case cases[] = {
      {"/plus-one", "The download exceeds the published file size.", {}},
      {"/short", "The file size does not match.", {}},
      {"/altered", "The SHA-256 hash does not match.", {}},
      {"/redirect-http", "The download was redirected to a non-HTTPS address.", {}},
      {"/no-content", "The server returned HTTP 204.", {}},
      {"/missing", {}, "Error transferring " + Url("/missing") + " - server replied: Not Found"},
      {"/cut", {}, "Connection closed"},
  };
  // A fresh InstallerDownload for each case, so one case's state cannot leak into the next. The
  // fixture's work folder and server are shared.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    InstallerDownload download;
    const auto [outcome, message] = Run(download, c.path);
    EXPECT_EQ(outcome, Outcome::kFailed);
    if (!c.reason.isEmpty())
      EXPECT_EQ(message.toStdString(), c.reason.toStdString());
    else
      EXPECT_TRUE(message.startsWith(c.prefix)) << message.toStdString();
    // No failure may leave the part file or the installer behind, whatever stage it failed in.
    EXPECT_FALSE(QFile::exists(target_.partPath));
    EXPECT_FALSE(QFile::exists(target_.installerPath));
    EXPECT_FALSE(download.running());
  }
  // The count is read after every case has run, so it covers the http redirect case.
  EXPECT_EQ(server_->requestCount("/exact"), 0) << "the http redirect must not be followed";
}

TEST_F(InstallerDownloadTest, RedirectToAnotherHttpsHostIsFollowed) {
  InstallerDownload download;
  const auto [outcome, message] = Run(download, "/redirect-host");
  EXPECT_EQ(outcome, Outcome::kSaved) << message.toStdString();
  // Each path is requested exactly once, so the redirect was followed a single time and no retry
  // happened.
  EXPECT_EQ(server_->requestCount("/redirect-host"), 1);
  EXPECT_EQ(server_->requestCount("/exact"), 1);
}

TEST_F(InstallerDownloadTest, UntrustedCertificateFailsTheHandshake) {
  // A second certificate, made in its own folder and never added to the default configuration,
  // stands in for an unknown server.
  testing_support::TempFolder other("tolvane-cert-");
  const auto made = outside::TestCertificate::Make(QString::fromStdString(other.path()));
  ASSERT_TRUE(made.ok());
  outside::HttpsTestServer stranger(made.certificate, made.key);
  stranger.setPayload(payload_);
  ASSERT_TRUE(stranger.Start());
  InstallerDownload download;
  QSignalSpy ended(&download, &InstallerDownload::ended);
  // The URL is written out by hand because Url() would use the fixture's trusted server's port.
  target_.url = QString("https://localhost:%1/exact").arg(stranger.port());
  ASSERT_TRUE(download.startDownload(target_));
  ASSERT_TRUE(ended.wait(kWaitMs));
  EXPECT_EQ(ended[0][0].value<Outcome>(), Outcome::kFailed);
  // The message is the TLS layer's text, passed through unchanged.
  EXPECT_EQ(ended[0][1].toString().toStdString(), "SSL handshake failed");
  EXPECT_FALSE(QFile::exists(target_.partPath));
}

// Data arriving within the inactivity time restarts it; a silent server ends the download.
TEST_F(InstallerDownloadTest, InactivityTimeoutRestartsOnDataAndEndsAStalledDownload) {
  // The time-out leaves room for a slow TLS handshake (sanitizer builds); the trickle takes
  // longer in all than the time-out, with each gap well inside it.
  server_->setTrickle(8, 500);
  // The first half: data arrives steadily, each gap shorter than the 3 s time-out, so the time-out
  // keeps restarting and the download completes.
  InstallerDownload trickled;
  trickled.setInactivityTimeout(3000);
  const auto [outcome, message] = Run(trickled, "/trickle");
  EXPECT_EQ(outcome, Outcome::kSaved) << message.toStdString();

  // The second half: a server that stops sending must end the download as failed.
  InstallerDownload stalled;
  stalled.setInactivityTimeout(3000);
  QSignalSpy progress(&stalled, &InstallerDownload::progress);
  const auto [stallOutcome, stallMessage] = Run(stalled, "/stall");
  EXPECT_EQ(stallOutcome, Outcome::kFailed);
  EXPECT_EQ(stallMessage.toStdString(),
            "No download data was received for 30 seconds. The connection timed out.");
  // At least one progress signal shows that the time-out fired after data had started to flow, not
  // during the connection.
  EXPECT_FALSE(progress.isEmpty()) << "the stall comes after some data";
  EXPECT_FALSE(QFile::exists(target_.partPath));
}

// abort() emits finished inside the call: the cancel has ended the download when it returns.
TEST_F(InstallerDownloadTest, CancelEndsTheDownloadInsideTheCallAndDeletesThePartFile) {
  // Long gaps between chunks keep the download running, so the cancel below meets a transfer in
  // progress.
  server_->setTrickle(4, 5000);
  InstallerDownload download;
  QSignalSpy progress(&download, &InstallerDownload::progress);
  QSignalSpy ended(&download, &InstallerDownload::ended);
  target_.url = Url("/trickle");
  ASSERT_TRUE(download.startDownload(target_));
  // The first progress signal proves the transfer has started and the part file exists.
  ASSERT_TRUE(progress.wait(kWaitMs));
  EXPECT_TRUE(QFile::exists(target_.partPath));
  EXPECT_FALSE(download.startDownload(target_)) << "a second download while one runs";

  download.cancel();
  // ended is checked at once with no wait, so cancel() must have emitted it before returning.
  ASSERT_EQ(ended.size(), 1);
  EXPECT_EQ(ended[0][0].value<Outcome>(), Outcome::kCancelled);
  EXPECT_TRUE(ended[0][1].toString().isEmpty());
  EXPECT_FALSE(download.running());
  EXPECT_FALSE(QFile::exists(target_.partPath));
  // A cancel while nothing runs must emit nothing.
  download.cancel();  // nothing runs any more
  EXPECT_EQ(ended.size(), 1);
}

TEST_F(InstallerDownloadTest, FreeSpaceMustExceedTheSizeBySixteenMebibytes) {
  // The free-space margin: 16 MiB, which is 16777216 bytes.
  const qint64 margin = 16 * 1024 * 1024;
  struct Case {
    qint64 available;
    bool starts;
  };
  // The cases show the rule is "at least size plus margin". Exactly 17084416 bytes starts, one
  // byte less does not, and -1 lets the download start without a space check.
  for (const Case c : {Case{kPayloadSize + margin, true}, Case{kPayloadSize + margin - 1, false},
                       Case{kPayloadSize - 1, false}, Case{-1, true}}) {
    SCOPED_TRACE(c.available);
    InstallerDownload download;
    // The query is replaced, so the disk the test runs on does not matter. c is captured by
    // reference and lives for the whole iteration.
    download.setFreeSpaceQuery([&](const QString&) { return c.available; });
    QSignalSpy started(&download, &InstallerDownload::started);
    QSignalSpy ended(&download, &InstallerDownload::ended);
    target_.url = Url("/exact");
    ASSERT_TRUE(download.startDownload(target_));
    // started is counted right after startDownload returns, so the space check happens inside that
    // call.
    EXPECT_EQ(started.size(), c.starts ? 1 : 0);
    if (c.starts) {
      ASSERT_TRUE(ended.wait(kWaitMs));
      EXPECT_EQ(ended[0][0].value<Outcome>(), Outcome::kSaved);
    } else {
      // startDownload still returns true when space is short. The refusal arrives as an ended
      // signal emitted inside the call, and no part file is made.
      ASSERT_EQ(ended.size(), 1);
      EXPECT_EQ(ended[0][1].toString().toStdString(),
                "Not enough disk space to store the installer.");
      EXPECT_FALSE(QFile::exists(target_.partPath));
    }
  }
}

TEST_F(InstallerDownloadTest, PartFileThatCannotBeCreatedFailsAtOnce) {
  // A folder at the part file's path makes the part file impossible to create.
  ASSERT_TRUE(QDir().mkpath(target_.partPath));  // a folder where the part file belongs
  InstallerDownload download;
  QSignalSpy ended(&download, &InstallerDownload::ended);
  target_.url = Url("/exact");
  ASSERT_TRUE(download.startDownload(target_));
  ASSERT_EQ(ended.size(), 1);
  EXPECT_EQ(ended[0][0].value<Outcome>(), Outcome::kFailed);
  EXPECT_TRUE(ended[0][1].toString().startsWith("Could not create the download file: "))
      << ended[0][1].toString().toStdString();
  // The part file is created before any request, so a failure there reaches no server.
  EXPECT_EQ(server_->totalRequests(), 0);
}

TEST(FormatMegabytesTest, OneDecimalWithTheUnit) {
  // 1572864 is 1.5 times 1048576, so one MB here is 2^20 bytes, shown with one decimal.
  EXPECT_EQ(formatMegabytes(1572864).toStdString(), "1.5 MB");
  EXPECT_EQ(formatMegabytes(0).toStdString(), "0.0 MB");
}

}  // namespace
}  // namespace updater
