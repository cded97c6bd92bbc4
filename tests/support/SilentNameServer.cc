#include "tests/support/SilentNameServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testing_support {
namespace {

constexpr char kAddress[] = "127.0.0.53";

bool g_inUse = false;

bool Fail(std::string* why, const std::string& step) {
  if (why)
    *why = step + ": " + std::strerror(errno);
  return false;
}

}  // namespace

bool UseSilentNameServer(std::string* why) {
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
  // Kept open for the life of the process, never read: what arrives is dropped once its buffer
  // is full.

  if (unshare(CLONE_NEWNS) != 0)
    return Fail(why, "unshare(CLONE_NEWNS)");
  // The bind mount below must not reach the machine's own mount namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return Fail(why, "mount --make-rprivate /");
  char path[] = "/tmp/silent-resolv-XXXXXX";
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
  g_inUse = true;
  return true;
}

bool SilentNameServerInUse() {
  return g_inUse;
}

}  // namespace testing_support
