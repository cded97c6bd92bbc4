// A small HTTPS server on loopback with scripted answers, standing in for the web server that
// publishes the updater's installer. Runs on the thread that owns it (its event loop), so an
// in-process test drives the client and the server on one thread.
//
// Answers by path (the query string is ignored):
//   /exact          200 with the payload
//   /plus-one       200 with the payload and one byte more (the length says so)
//   /short          200 with the payload less its last byte (the length says so)
//   /cut            200 announcing the payload's length, half of it sent, then the connection
//   closed /altered        200 with the payload, its last byte changed /stall          200
//   announcing the payload's length, a quarter of it sent, then nothing /trickle        200 with
//   the payload in trickleChunks pieces, one each trickleIntervalMs /redirect-http  302 to
//   http://127.0.0.1:<port>/exact /redirect-host  302 to https://<the other loopback
//   name>:<port>/exact (localhost and
//                   127.0.0.1 swap)
//   /no-content     204
//   anything else   404
// Each request is counted by path; every answer closes its connection.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>

class QSslSocket;

namespace outside {

class HttpsTestServer : public QTcpServer {
 public:
  HttpsTestServer(const QSslCertificate& certificate, const QSslKey& key);
  ~HttpsTestServer() override;

  // Listens on 127.0.0.1 at a free port (or the one given); false on failure.
  bool Start(quint16 port = 0);
  quint16 port() const { return serverPort(); }

  void setPayload(const QByteArray& payload) { payload_ = payload; }
  const QByteArray& payload() const { return payload_; }
  void setTrickle(int chunks, int intervalMs) {
    trickleChunks_ = chunks;
    trickleIntervalMs_ = intervalMs;
  }

  // Requests seen for a path ("/exact"), and in all.
  int requestCount(const QString& path) const { return counts_.value(path); }
  int totalRequests() const { return total_; }

 protected:
  void incomingConnection(qintptr descriptor) override;

 private:
  void OnReadable(QSslSocket* socket);
  void Answer(QSslSocket* socket, const QString& path, const QString& host);
  void SendTrickle(QSslSocket* socket, int index);

  QSslCertificate certificate_;
  QSslKey key_;
  QByteArray payload_;
  int trickleChunks_ = 4;
  int trickleIntervalMs_ = 50;
  QHash<QString, int> counts_;
  int total_ = 0;
  QHash<QSslSocket*, QByteArray> pending_;  // request bytes read so far, per connection
};

}  // namespace outside
