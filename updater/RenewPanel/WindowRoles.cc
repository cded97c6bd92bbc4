#include "updater/RenewPanel/WindowRoles.h"

#include <cstdio>

namespace updater {

// This build of RenewPanel carries the console tools only; the window comes with the updater
// window's library.
int runWindowRoles(int, char**) {
  std::fprintf(stderr, "RenewPanel: this build has no updater window\n");
  return 1;
}

}  // namespace updater
