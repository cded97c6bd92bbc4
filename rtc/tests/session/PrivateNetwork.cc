/*
 * Reports whether the process entered its own network namespace and set up the veth pair there.
 * The flag is set only after every setup command has succeeded.
 */
#include "PrivateNetwork.h"

#include <unistd.h>

#include <cstdlib>

#include "tests/support/NetworkNamespace.h"

namespace {
bool g_inside = false;
}

bool InPrivateNetwork() {
  return g_inside;
}

bool EnterPrivateNetwork(std::string* why) {
  if (geteuid() != 0) {
    *why = "needs root for a private network namespace";
    return false;
  }
  if (!testing_support::EnterPrivateNetwork(why))
    return false;
  const char* steps[] = {
      "ip link add v0 type veth peer name v1",
      "ip addr add 10.200.0.1/24 dev v0",
      "ip addr add 10.200.0.2/24 dev v1",
      "ip link set v0 up",
      "ip link set v1 up",
  };
  for (const char* step : steps) {
    const std::string quiet = std::string(step) + " >/dev/null 2>&1";
    // Each command runs through the shell with its output silenced. The first nonzero exit stops
    // setup, reports the failing step, and leaves the flag false.
    if (std::system(quiet.c_str()) != 0) {
      *why = std::string("failed: ") + step;
      return false;
    }
  }
  g_inside = true;
  return true;
}
