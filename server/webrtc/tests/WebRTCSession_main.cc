// The WebRTC session test runs in a private network namespace made before any thread starts, in a
// machine of its own (platform root) with an X display of its own (Xvfb, started inside the
// namespace), whose cursor the cursor library captures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "rtc/tests/session/GstAnswerer.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/TempFolder.h"
#include "tests/support/XvfbServer.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing_support::TempFolder root("webrtc-session-");
  setenv("TOLVANE_PLATFORM_ROOT", root.path().c_str(), 1);
  unsetenv("DISPLAY");
  std::string why;
  if (!testing::GTEST_FLAG(list_tests) &&
      !testing_support::EnterPrivateNetwork(&why,
                                            testing_support::NetworkLinks::kLoopbackAndVethPair)) {
    std::fprintf(stderr, "no private network namespace (%s): session tests are skipped\n",
                 why.c_str());
  }
  // The libraries close their display connections while the process exits: the display goes
  // after them (an exit handler registered before they load runs after their static objects).
  static testing_support::XvfbServer* xvfb = new testing_support::XvfbServer;
  std::atexit([] { delete xvfb; });
  if (!testing::GTEST_FLAG(list_tests)) {
    std::string error;
    if (!xvfb->Start(&error)) {
      std::fprintf(stderr, "no X display: %s\n", error.c_str());
      return 1;
    }
    setenv("DISPLAY", xvfb->Display().c_str(), 1);
  }
  GstAnswerer::InitGStreamer();
  return RUN_ALL_TESTS();
}
