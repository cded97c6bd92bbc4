/*
 * Runs the openssl program to write a one-day self-signed RSA certificate and key as PEM files
 * into the given folder, then loads both back. Every failure is reported through error rather than
 * thrown; whichever of the certificate and key was not loaded stays null.
 */
#include "outside/https-server/TestCertificate.h"

#include <QFile>
#include <QProcess>

namespace outside {

TestCertificate TestCertificate::Make(const QString& folder) {
  TestCertificate made;
  made.certificatePath = folder + "/test-cert.pem";
  made.keyPath = folder + "/test-key.pem";
  QProcess openssl;
  // Merging the output channels lets the failure message carry openssl's own diagnostics from a
  // single readAll.
  openssl.setProcessChannelMode(QProcess::MergedChannels);
  openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                            "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                            "-keyout", made.keyPath, "-out", made.certificatePath});
  // A run longer than 60 s, a crash and a nonzero exit code all count as failure.
  if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit ||
      openssl.exitCode() != 0) {
    made.error = "openssl failed: " + openssl.errorString() + " " +
                 QString::fromLocal8Bit(openssl.readAll());
    return made;
  }
  QFile certificateFile(made.certificatePath);
  QFile keyFile(made.keyPath);
  if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
    made.error = "cannot read the certificate files";
    return made;
  }
  made.certificate = QSslCertificate(certificateFile.readAll(), QSsl::Pem);
  made.key = QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem);
  // Files that exist but do not parse as PEM leave the objects null, which is caught here.
  if (made.certificate.isNull() || made.key.isNull())
    made.error = "openssl wrote a certificate or key that does not load";
  return made;
}

}  // namespace outside
