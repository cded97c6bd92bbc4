// The whole-session test runs in a private network namespace made before any thread starts, so
// that ICE sees only the namespace's own addresses and the fixed ports (9002, 18307) are free.
// As on a host with no way out, its name server never answers: the server's default STUN server
// is a host name, which it must look up without a client paying for it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/NetworkNamespace.h"
#include "tests/support/SilentNameServer.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  unsetenv("DISPLAY");
  unsetenv("PULSE_SERVER");
  std::string why;
  if (!testing::GTEST_FLAG(list_tests)) {
    if (!testing_support::EnterPrivateNetwork(&why,
                                              testing_support::NetworkLinks::kLoopbackAndVethPair))
      std::fprintf(stderr, "no private network namespace (%s): the session is skipped\n",
                   why.c_str());
    else if (!testing_support::UseSilentNameServer(&why))
      std::fprintf(stderr, "no silent name server (%s): the machine's own is used\n", why.c_str());
  }
  return RUN_ALL_TESTS();
}
