/*
 * Checks ServerConfig's start-up helpers: how ParseLauncherWindow reads the launcher window
 * argument, the record MakeServerConfig builds with and without that argument, and the fixed
 * numbers of the main thread's messages.
 */
#include "server/core/ServerConfig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace Sarvon {
namespace {

TEST(ServerConfigTest, LauncherWindowParsing) {
  struct Case {
    const char* argument;
    uint64_t window;
  };
  // Leading whitespace and a sign are skipped, and reading stops at the first non-digit. Input
  // with no digits gives 0. The value is clamped to the 32-bit signed range before it is widened,
  // so "-5" becomes the uint64_t with every high bit set.
  const std::vector<Case> cases = {
      {"123456", 123456},
      {"  +42x", 42},
      {"\t7", 7},
      {"-5", static_cast<uint64_t>(int64_t{-5})},  // widened with its sign
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"12 34", 12},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},               // saturates
      {"99999999999999999999999", 2147483647},  // saturates, no wrap
      {"-2147483648", static_cast<uint64_t>(int64_t{-2147483648LL})},
      {"-99999999999", static_cast<uint64_t>(int64_t{-2147483648LL})},
      {nullptr, 0},
  };
  for (const Case& c : cases) {
    // A null argument prints as (null) in a failure message.
    EXPECT_EQ(ParseLauncherWindow(c.argument), c.window) << (c.argument ? c.argument : "(null)");
  }
}

TEST(ServerConfigTest, RecordForAStart) {
  const char* withLauncher[] = {"TolvaneServer.exe", "1052", "extra"};
  // argv[1] gives the launcher window and the third argument is ignored. Both ports come out
  // equal.
  ServerConfig config = MakeServerConfig(77, 3, withLauncher);
  EXPECT_EQ(config.mainThreadId, 77u);
  EXPECT_EQ(config.signalPort, 58008u);
  EXPECT_EQ(config.transportPort, 58008u);
  EXPECT_EQ(config.launcherWindow, 1052u);
  EXPECT_EQ(config.argc, 3);

  const char* alone[] = {"TolvaneServer.exe"};
  // With argc 1 no window argument is read, so launcherWindow stays 0.
  config = MakeServerConfig(77, 1, alone);
  EXPECT_EQ(config.launcherWindow, 0u);
  EXPECT_EQ(config.argc, 1);
}

TEST(ServerConfigTest, MainThreadMessageNumbers) {
  EXPECT_EQ(WM_PEER_AUTHED, 1124u);
  EXPECT_EQ(WM_PEER_CLOSE, 1125u);
  EXPECT_EQ(WM_SERVER_QUIT, 1126u);
}

}  // namespace
}  // namespace Sarvon
