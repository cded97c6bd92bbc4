// The WebRTC session test runs in a private network namespace made before any thread starts, in a
// machine of its own (platform root) and without a display.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "rtc/tests/session/PrivateNetwork.h"
#include "tests/support/TempFolder.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing_support::TempFolder root("webrtc-session-");
  setenv("TOLVANE_PLATFORM_ROOT", root.path().c_str(), 1);
  unsetenv("DISPLAY");
  std::string why;
  if (!testing::GTEST_FLAG(list_tests) && !EnterPrivateNetwork(&why)) {
    std::fprintf(stderr, "no private network namespace (%s): session tests are skipped\n",
                 why.c_str());
  }
  gst_init(nullptr, nullptr);
  return RUN_ALL_TESTS();
}
