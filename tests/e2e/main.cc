// The whole-session test runs in a private network namespace made before any thread starts, so
// that ICE sees only the namespace's own addresses and the fixed ports (9002, 18307) are free.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/NetworkNamespace.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  unsetenv("DISPLAY");
  unsetenv("PULSE_SERVER");
  std::string why;
  if (!testing::GTEST_FLAG(list_tests) &&
      !testing_support::EnterPrivateNetwork(&why,
                                            testing_support::NetworkLinks::kLoopbackAndVethPair))
    std::fprintf(stderr, "no private network namespace (%s): the session is skipped\n",
                 why.c_str());
  return RUN_ALL_TESTS();
}
