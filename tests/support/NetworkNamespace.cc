/*
 * Moves the process into a new network namespace, first with a plain unshare and then, if rights
 * allow, inside a user namespace. It then brings loopback up and, when asked, builds a veth pair
 * with ip commands. g_inPrivateNetwork records that the whole sequence succeeded.
 */
#include "tests/support/NetworkNamespace.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace testing_support {
namespace {

bool g_inPrivateNetwork = false;

// Reads errno, so it must be called straight after the failing call, before anything else can
// change errno.
bool Fail(std::string* why, const std::string& step) {
  if (why)
    *why = step + ": " + std::strerror(errno);
  return false;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

}  // namespace

bool EnterNetworkNamespace(std::string* why, NamespaceRights rights) {
  if (unshare(CLONE_NEWNET) == 0)
    return true;
  if (rights == NamespaceRights::kRootOnly)
    return Fail(why, "unshare(CLONE_NEWNET)");
  // Read before the unshare: inside the new user namespace the ids show as the overflow id until
  // the maps are written.
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    return Fail(why, "unshare(CLONE_NEWUSER | CLONE_NEWNET)");
  }
  // Without these maps the new user namespace would see us as nobody.
  WriteFile("/proc/self/setgroups", "deny");
  // Each map line is "inside outside count", so uid 1000 becomes "1000 1000 1": our own id maps to
  // itself and nothing else is mapped.
  WriteFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n");
  WriteFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
  return true;
}

bool BringLoopbackUp(std::string* why) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return Fail(why, "socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = false;
  // The flags are read first so that the set keeps every flag already on and only adds up and
  // running.
  if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    Fail(why, "SIOCGIFFLAGS lo");
  } else {
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (!up)
      Fail(why, "SIOCSIFFLAGS lo");
  }
  close(fd);
  return up;
}

bool EnterPrivateNetwork(std::string* why, NetworkLinks links, NamespaceRights rights) {
  if (!EnterNetworkNamespace(why, rights) || !BringLoopbackUp(why))
    return false;
  if (links == NetworkLinks::kLoopbackAndVethPair) {
    const char* steps[] = {
        "ip link add v0 type veth peer name v1",
        "ip addr add 10.200.0.1/24 dev v0",
        "ip addr add 10.200.0.2/24 dev v1",
        "ip link set v0 up",
        "ip link set v1 up",
    };
    for (const char* step : steps) {
      const std::string quiet = std::string(step) + " >/dev/null 2>&1";
      // Each step runs through the shell with its output discarded. The first step that fails ends
      // the setup and leaves the earlier steps in place, and g_inPrivateNetwork stays false.
      if (std::system(quiet.c_str()) != 0) {
        if (why)
          *why = std::string("failed: ") + step;
        return false;
      }
    }
  }
  g_inPrivateNetwork = true;
  return true;
}

bool InPrivateNetwork() {
  return g_inPrivateNetwork;
}

}  // namespace testing_support
