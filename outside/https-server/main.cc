// HttpsServer.exe FOLDER PAYLOAD [PORT]: the scripted HTTPS server of HttpsTestServer.h as a
// process, for tests that start the updater as a program. Makes a fresh certificate in FOLDER
// (test-cert.pem, the one clients must trust), serves the file PAYLOAD, prints the port on one
// line and runs until it is killed.
#include <QCoreApplication>
#include <QFile>
#include <cstdio>

#include "outside/https-server/HttpsTestServer.h"
#include "outside/https-server/TestCertificate.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  const bool help = args.size() > 1 && (args[1] == "--help" || args[1] == "-h");
  if (help || args.size() < 3) {
    std::fputs(
        "usage: HttpsServer.exe FOLDER PAYLOAD [PORT]\n"
        "Serves the file PAYLOAD over HTTPS on 127.0.0.1:PORT (0 or none: a free port) with a\n"
        "certificate made anew in FOLDER (test-cert.pem, the one a client must trust);\n"
        "prints the port on one line and runs until it is killed.\n",
        help ? stdout : stderr);
    return help ? 0 : 2;
  }
  const outside::TestCertificate made = outside::TestCertificate::Make(args[1]);
  if (!made.ok()) {
    std::fprintf(stderr, "%s\n", qPrintable(made.error));
    return 1;
  }
  QFile payload(args[2]);
  if (!payload.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "cannot read %s\n", qPrintable(args[2]));
    return 1;
  }
  outside::HttpsTestServer server(made.certificate, made.key);
  server.setPayload(payload.readAll());
  if (!server.Start(static_cast<quint16>(args.value(3).toUInt()))) {
    std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.errorString()));
    return 1;
  }
  std::printf("%u\n", server.port());
  std::fflush(stdout);
  return app.exec();
}
