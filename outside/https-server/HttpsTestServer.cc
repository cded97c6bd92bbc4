/*
 * Serves scripted HTTP/1.1 answers over TLS on loopback. Each accepted connection becomes a
 * QSslSocket owned by the server, carrying its certificate and key, and goes through the
 * server-side handshake. Decrypted bytes are collected per socket in pending_ until the blank line
 * that ends the headers. The request is then counted by path and handed to Answer, which writes a
 * head and body chosen by path and closes, except for /stall and /trickle. SendTrickle sends the
 * body in timed slices, and each socket's pending_ entry is dropped when it disconnects.
 */
#include "outside/https-server/HttpsTestServer.h"

#include <QHostAddress>
#include <QPointer>
#include <QSslSocket>
#include <QTimer>

namespace outside {
namespace {

// Builds the status line and headers; a negative length leaves out Content-Length, as the 204
// answer needs. extra goes before the closing blank line, so it must end with its own CRLF.
// Example: Head("200 OK", 5) gives "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n" followed by the
// fixed headers and "\r\n".
QByteArray Head(const QByteArray& status, qint64 length, const QByteArray& extra = QByteArray()) {
  QByteArray head = "HTTP/1.1 " + status + "\r\n";
  if (length >= 0)
    head += "Content-Length: " + QByteArray::number(length) + "\r\n";
  head += "Content-Type: application/octet-stream\r\nConnection: close\r\n" + extra + "\r\n";
  return head;
}

void CloseWhenWritten(QSslSocket* socket) {
  // flush hands the queued bytes to the socket, and disconnectFromHost then closes only once
  // pending writes have gone out.
  socket->flush();
  socket->disconnectFromHost();
}

}  // namespace

HttpsTestServer::HttpsTestServer(const QSslCertificate& certificate, const QSslKey& key)
    : certificate_(certificate), key_(key) {}

HttpsTestServer::~HttpsTestServer() {
  close();
}

bool HttpsTestServer::Start(quint16 port) {
  return listen(QHostAddress::LocalHost, port);
}

void HttpsTestServer::incomingConnection(qintptr descriptor) {
  // The server is the parent, so a socket that never disconnects is still destroyed with the
  // server.
  auto* socket = new QSslSocket(this);
  if (!socket->setSocketDescriptor(descriptor)) {
    delete socket;
    return;
  }
  socket->setLocalCertificate(certificate_);
  socket->setPrivateKey(key_);
  connect(socket, &QSslSocket::readyRead, this, [this, socket] { OnReadable(socket); });
  connect(socket, &QSslSocket::disconnected, this, [this, socket] {
    // The entry is removed before deleteLater, so pending_ never keeps a key for a deleted socket.
    pending_.remove(socket);
    socket->deleteLater();
  });
  // A client that refuses the certificate leaves with an error; the socket goes with it.
  connect(socket, &QAbstractSocket::errorOccurred, this,
          [socket](QAbstractSocket::SocketError) { socket->abort(); });
  socket->startServerEncryption();
}

void HttpsTestServer::OnReadable(QSslSocket* socket) {
  QByteArray& request = pending_[socket];
  if (request.isNull())
    request = QByteArray("");
  // After the headers are complete the buffer is truncated to end at the terminator, so every
  // later readyRead on this socket returns here.
  if (request.endsWith("\r\n\r\n"))  // answered already; further bytes are ignored
    return;
  request += socket->readAll();
  // Example: "GET /exact HTTP/1.1\r\nHost: x\r\n\r\nabc" gives end 28; truncate(32) keeps the
  // headers and drops "abc".
  const int end = request.indexOf("\r\n\r\n");
  if (end < 0)
    return;
  request.truncate(end + 4);
  const QList<QByteArray> lines = request.split('\n');
  const QList<QByteArray> words = lines.value(0).trimmed().split(' ');
  QString path = QString::fromLatin1(words.value(1));
  // Keeps the target up to any query, so "/exact?x=1" becomes "/exact"; a missing target gives an
  // empty path, which gets the 404.
  path = path.left(path.indexOf('?') < 0 ? path.size() : path.indexOf('?'));
  QString host;
  // The Host header is matched case-insensitively, and the last one wins.
  for (const QByteArray& line : lines) {
    if (line.toLower().startsWith("host:"))
      host = QString::fromLatin1(line.mid(5).trimmed());
  }
  // Requests are counted before answering, so /stall and /trickle count at once.
  ++counts_[path];
  ++total_;
  Answer(socket, path, host);
}

void HttpsTestServer::Answer(QSslSocket* socket, const QString& path, const QString& host) {
  const QByteArray base = "https://127.0.0.1:" + QByteArray::number(serverPort());
  if (path == "/exact") {
    socket->write(Head("200 OK", payload_.size()) + payload_);
  } else if (path == "/plus-one") {
    socket->write(Head("200 OK", payload_.size() + 1) + payload_ + "X");
  } else if (path == "/short") {
    socket->write(Head("200 OK", payload_.size() - 1) + payload_.left(payload_.size() - 1));
  } else if (path == "/cut") {
    // Example: a 10-byte payload is announced as 10 but only 5 bytes are sent before closing.
    socket->write(Head("200 OK", payload_.size()) + payload_.left(payload_.size() / 2));
  } else if (path == "/altered") {
    QByteArray body = payload_;
    if (!body.isEmpty())
      body[body.size() - 1] = static_cast<char>(body[body.size() - 1] ^ 0x5a);
    socket->write(Head("200 OK", body.size()) + body);
  } else if (path == "/stall") {
    socket->write(Head("200 OK", payload_.size()) + payload_.left(payload_.size() / 4));
    socket->flush();
    return;  // the connection stays open and silent
  } else if (path == "/trickle") {
    socket->write(Head("200 OK", payload_.size()));
    SendTrickle(socket, 0);
    return;
  } else if (path == "/redirect-http") {
    socket->write(
        Head("302 Found", 0,
             "Location: http://127.0.0.1:" + QByteArray::number(serverPort()) + "/exact\r\n"));
  } else if (path == "/redirect-host") {
    const QByteArray other = host.startsWith("localhost") ? "127.0.0.1" : "localhost";
    socket->write(
        Head("302 Found", 0,
             "Location: https://" + other + ":" + QByteArray::number(serverPort()) + "/exact\r\n"));
  } else if (path == "/no-content") {
    socket->write(Head("204 No Content", -1));
  } else {
    socket->write(Head("404 Not Found", 0));
  }
  CloseWhenWritten(socket);
}

void HttpsTestServer::SendTrickle(QSslSocket* socket, int index) {
  // qMax keeps a zero or negative chunk count from dividing by zero.
  const int chunks = qMax(1, trickleChunks_);
  const int size = payload_.size();
  // The slice boundaries run consecutively, so the slices cover the payload exactly once. Example:
  // size 10 with 4 chunks gives 0-2, 2-5, 5-7 and 7-10.
  const int from = size * index / chunks;
  const int to = size * (index + 1) / chunks;
  socket->write(payload_.mid(from, to - from));
  socket->flush();
  if (index + 1 >= chunks) {
    CloseWhenWritten(socket);
    return;
  }
  // The QPointer goes null once the socket is deleted after disconnecting, so pending slices stop.
  // The timer's context is the server, so the timer never fires after the server is gone.
  QPointer<QSslSocket> guard(socket);
  QTimer::singleShot(trickleIntervalMs_, this, [this, guard, index] {
    if (guard && guard->state() == QAbstractSocket::ConnectedState)
      SendTrickle(guard, index + 1);
  });
}

}  // namespace outside
