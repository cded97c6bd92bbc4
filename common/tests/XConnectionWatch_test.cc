// A watched X connection whose server goes away: the process goes on, and the connection closes
// from a thread other than the one whose call met the loss (the libraries close it from their
// owner's thread, after their worker met the loss), freeing what Xlib holds for it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "common/XConnectionWatch.h"
#include "tests/support/Wait.h"
#include "tests/support/XvfbServer.h"

// Last: the X headers define macros (None, Status, Bool) that clash with the others.
#include <X11/Xlib.h>

// Xlib's path for a lost connection unlocks the display before the call that met the loss unlocks
// it again; ThreadSanitizer sees that second unlock inside libX11.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "mutex:libX11.so.6\n";
}

namespace common {
namespace {

TEST(XConnectionWatch, ALostConnectionClosesFromAnotherThreadThanTheOneThatMetTheLoss) {
  testing_support::XvfbServer xvfb(64, 64);
  std::string error;
  ASSERT_TRUE(xvfb.Start(&error)) << error;
  Display* display = XOpenDisplay(xvfb.Display().c_str());
  ASSERT_NE(display, nullptr);
  // Both threads below are detached, so that a call that waits for ever fails the test instead
  // of hanging it; what they use outlives the test.
  struct Steps {
    std::atomic<bool> lost{false};
    std::atomic<bool> met{false};
    std::atomic<bool> closed{false};
    std::atomic<bool> done{false};
  };
  auto steps = std::make_shared<Steps>();
  WatchXConnection(display, &steps->lost);
  xvfb.Stop();

  // The thread that meets the loss stays until the close is over: a thread started after it ended
  // could have its id, which Xlib takes for the lock's holder.
  std::thread([display, steps] {
    XSync(display, False);
    steps->met = true;
    testing_support::WaitUntil([&] { return steps->done.load(); }, 10000);
  }).detach();
  ASSERT_TRUE(testing_support::WaitUntil([&] { return steps->met.load(); }, 5000));
  EXPECT_TRUE(steps->lost);

  std::thread([display, steps] {
    CloseXConnection(display);
    steps->closed = true;
  }).detach();
  EXPECT_TRUE(testing_support::WaitUntil([&] { return steps->closed.load(); }, 5000))
      << "the close waits for the lock that the thread which met the loss was left holding";
  steps->done = true;
}

}  // namespace
}  // namespace common
