// The whole-session and churn tests run in a private network namespace made before any thread
// starts, so that ICE sees only the namespace's own addresses and the fixed ports (9002, 18307)
// are free. As on a host with no way out, its name server never answers: the server's default
// STUN server is a host name, which it must look up without a client paying for it.
// --name-server=no-such-name gives it a name server that answers every query at once with "no
// such name" instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/NetworkNamespace.h"
#include "tests/support/TestNameServer.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing_support::NameServer nameServer = testing_support::NameServer::kSilent;
  static const char kOption[] = "--name-server=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kOption, sizeof(kOption) - 1) != 0 ||
        !testing_support::ParseNameServer(argv[i] + sizeof(kOption) - 1, &nameServer)) {
      std::fprintf(stderr, "unknown option %s (--name-server=silent|no-such-name)\n", argv[i]);
      return 2;
    }
  }
  unsetenv("DISPLAY");
  unsetenv("PULSE_SERVER");
  std::string why;
  if (!testing::GTEST_FLAG(list_tests)) {
    if (!testing_support::EnterPrivateNetwork(&why,
                                              testing_support::NetworkLinks::kLoopbackAndVethPair))
      std::fprintf(stderr, "no private network namespace (%s): the session is skipped\n",
                   why.c_str());
    else if (!testing_support::UseTestNameServer(nameServer, &why))
      std::fprintf(stderr, "no %s name server (%s): the machine's own is used\n",
                   testing_support::NameServerName(nameServer), why.c_str());
  }
  return RUN_ALL_TESTS();
}
