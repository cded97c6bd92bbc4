// The session tests run in a private network namespace made before any thread starts.
#include <gtest/gtest.h>

#include <gst/gst.h>

#include <cstdio>

#include "tests/support/NetworkNamespace.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::string why;
  if (!testing::GTEST_FLAG(list_tests) &&
      !testing_support::EnterPrivateNetwork(&why,
                                            testing_support::NetworkLinks::kLoopbackAndVethPair)) {
    std::fprintf(stderr, "no private network namespace (%s): session tests are skipped\n",
                 why.c_str());
  }
  gst_init(nullptr, nullptr);  // the far side of a session is plain GStreamer
  return RUN_ALL_TESTS();
}
