// A self-signed certificate for localhost and 127.0.0.1, made fresh by the openssl program in a
// folder of the caller's (a test's temporary folder), so no key is ever kept in the tree.
#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

namespace outside {

struct TestCertificate {
  QSslCertificate certificate;
  QSslKey key;
  QString certificatePath;  // PEM files in the folder given
  QString keyPath;
  QString error;  // why it failed; empty on success

  bool ok() const { return error.isEmpty(); }

  // Runs "openssl req -x509" (RSA 2048, one day) into folder; blocks until it ends.
  static TestCertificate Make(const QString& folder);
};

}  // namespace outside
