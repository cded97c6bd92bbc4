#include "tests/support/TestNameServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

namespace testing_support {
namespace {

constexpr char kAddress[] = "127.0.0.53";
constexpr size_t kHeaderSize = 12;

bool g_inUse = false;
NameServer g_kind = NameServer::kSilent;

bool Fail(std::string* why, const std::string& step) {
  if (why)
    *why = step + ": " + std::strerror(errno);
  return false;
}

// The size of the query's header and first question, or 0 when it has none.
size_t QuestionEnd(const uint8_t* query, size_t size) {
  if (size < kHeaderSize || (query[4] == 0 && query[5] == 0))
    return 0;
  size_t at = kHeaderSize;
  while (at < size && query[at] != 0) {
    if ((query[at] & 0xc0) != 0)
      return 0;  // a question holds no compressed name
    at += 1 + query[at];
  }
  at += 1 + 4;  // the root label, type and class
  return at <= size ? at : 0;
}

// Answers every query on the socket with its first question and "no such name".
void AnswerNoSuchName(int fd) {
  uint8_t packet[1500];
  for (;;) {
    sockaddr_storage from{};
    socklen_t fromSize = sizeof(from);
    const ssize_t got =
        recvfrom(fd, packet, sizeof(packet), 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    const size_t end = QuestionEnd(packet, static_cast<size_t>(got));
    if (end == 0)
      continue;
    packet[2] = static_cast<uint8_t>(0x80 | (packet[2] & 0x79));  // a response; opcode, RD kept
    packet[3] = 0x80 | 3;                                         // recursion available; NXDOMAIN
    packet[4] = 0;
    packet[5] = 1;
    std::memset(packet + 6, 0, 6);  // no answers, authorities or additional records
    sendto(fd, packet, end, 0, reinterpret_cast<const sockaddr*>(&from), fromSize);
  }
}

}  // namespace

const char* NameServerName(NameServer kind) {
  return kind == NameServer::kSilent ? "silent" : "no-such-name";
}

bool ParseNameServer(const std::string& name, NameServer* kind) {
  for (NameServer each : {NameServer::kSilent, NameServer::kNoSuchName}) {
    if (name == NameServerName(each)) {
      *kind = each;
      return true;
    }
  }
  return false;
}

bool UseTestNameServer(NameServer kind, std::string* why) {
  // The socket first: a query to a port nobody holds is refused at once, which is not silence.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return Fail(why, "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  inet_pton(AF_INET, kAddress, &address.sin_addr);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return Fail(why, std::string("bind ") + kAddress + ":53");
  }
  // Kept open for the life of the process. Silent: never read, what arrives is dropped once its
  // buffer is full.

  if (unshare(CLONE_NEWNS) != 0)
    return Fail(why, "unshare(CLONE_NEWNS)");
  // The bind mount below must not reach the machine's own mount namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return Fail(why, "mount --make-rprivate /");
  char path[] = "/tmp/test-resolv-XXXXXX";
  const int file = mkstemp(path);
  if (file < 0)
    return Fail(why, "mkstemp");
  const std::string text = std::string("nameserver ") + kAddress + "\n";
  const bool written = write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(file);
  const bool mounted = written && mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
  const int error = errno;
  unlink(path);  // the mount keeps the file
  errno = error;
  if (!mounted)
    return Fail(why, written ? "mount --bind /etc/resolv.conf" : "write");
  // The answering thread lives as long as the process, like the socket it reads.
  if (kind == NameServer::kNoSuchName)
    std::thread(AnswerNoSuchName, fd).detach();
  g_inUse = true;
  g_kind = kind;
  return true;
}

bool TestNameServerInUse(NameServer* kind) {
  if (g_inUse && kind)
    *kind = g_kind;
  return g_inUse;
}

}  // namespace testing_support
