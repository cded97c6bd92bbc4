// The input library on an X desktop of the test's own (Xvfb, 640x480): a mouse record puts the
// pointer where the client points, and a button record with the echo flag sends the host
// cursor's position back to the client.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "modules/input/tests/InstalledInput.h"
#include "platform/tests/support/ScopedPlatformRoot.h"
#include "tests/support/XvfbServer.h"

// Once its X server has gone, Xlib releases the display lock of the failing call itself and the
// call releases it again on its way out; ThreadSanitizer sees that second unlock inside libX11.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "mutex:libX11.so.6\n";
}

namespace testing_input {
namespace {

TEST(InputDesktop, TheCursorPositionIsEchoedFromTheHostDesktop) {
  platform::test::ScopedPlatformRoot root;
  testing_support::XvfbServer xvfb;
  std::string error;
  ASSERT_TRUE(xvfb.Start(&error)) << error;
  setenv("DISPLAY", xvfb.Display().c_str(), 1);
  InstalledInput input;
  ASSERT_TRUE(input.ok());
  ASSERT_NE(input.Init(), nullptr);
  ASSERT_EQ(input.api().CreateInput(), 0);

  // Pixel (319, 119) of 640x480.
  const uint8_t move[] = {2, 0, 0, 0x00, 0x40, 0x00, 0x20, 0, 0, 0, 0, 0};
  input.api().InputOptions(move, sizeof move);
  ASSERT_TRUE(input.WaitReplayed());
  const uint8_t echo[] = {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  input.api().InputOptions(echo, sizeof echo);

  // 32767 / 640 * 319 = 16332.3 and 32767 / 480 * 119 = 8123.5, truncated.
  const std::vector<std::vector<uint8_t>> expected = {{2, 0xCC, 0x3F, 0xBB, 0x1F, 0}};
  EXPECT_EQ(input.feedback(), expected);

  // A desktop that goes away leaves the host running; no position can be echoed then.
  xvfb.Stop();
  input.api().InputOptions(echo, sizeof echo);
  input.api().InputOptions(move, sizeof move);
  EXPECT_EQ(input.feedback(), expected);
  input.api().DestroyInput();
  unsetenv("DISPLAY");
}

}  // namespace
}  // namespace testing_input
