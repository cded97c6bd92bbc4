#include "PrivateNetwork.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {
bool g_inside = false;
}

bool InPrivateNetwork() { return g_inside; }

bool EnterPrivateNetwork(std::string* why) {
  if (geteuid() != 0) {
    *why = "needs root for a private network namespace";
    return false;
  }
  if (unshare(CLONE_NEWNET) != 0) {
    *why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    return false;
  }
  const char* steps[] = {
      "ip link set lo up",
      "ip link add v0 type veth peer name v1",
      "ip addr add 10.200.0.1/24 dev v0",
      "ip addr add 10.200.0.2/24 dev v1",
      "ip link set v0 up",
      "ip link set v1 up",
  };
  for (const char* step : steps) {
    const std::string quiet = std::string(step) + " >/dev/null 2>&1";
    if (std::system(quiet.c_str()) != 0) {
      *why = std::string("failed: ") + step;
      return false;
    }
  }
  g_inside = true;
  return true;
}
