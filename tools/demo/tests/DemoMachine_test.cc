// The demo's program as a person starts it on a machine that cannot hold a session.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/ProgramRun.h"

namespace {

// Loopback alone: the server would offer no address and Chromium gathers none, so the demo says
// so in one line and stops before it installs, builds or starts anything.
TEST(DemoMachineTest, OnlyLoopbackIsRefusedInOneLineBeforeAnythingStarts) {
  if (geteuid() != 0)
    GTEST_SKIP() << "a network namespace of its own needs root";
  const testing_support::ProgramResult result =
      testing_support::RunProgram("/usr/bin/unshare", {"-n", TOLVANE_DEMO_PROGRAM}, 20000);
  ASSERT_EQ(result.exitCode, 1) << result.out << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.find("demo: this machine has no usable network address"), 0u) << result.err;
  EXPECT_NE(result.err.find("non-loopback IPv4"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
}

// A --server-ini the demo cannot read is named, whole, before anything starts.
TEST(DemoMachineTest, AnUnreadableServerIniIsRefusedUpFront) {
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  const struct {
    std::string given;
    std::string said;
  } cases[] = {
      {"/no/such/Server.ini", "/no/such/Server.ini: cannot read it (No such file or directory)"},
      {"no-such.ini", std::string(here) + "/no-such.ini: cannot read it"},
      {"/tmp", "/tmp: cannot read it (a folder)"},
  };
  for (const auto& c : cases) {
    const testing_support::ProgramResult result =
        testing_support::RunProgram(TOLVANE_DEMO_PROGRAM, {"--server-ini", c.given}, 20000);
    EXPECT_EQ(result.exitCode, 2) << c.given;
    EXPECT_EQ(result.err.rfind("demo: --server-ini " + c.said, 0), 0u) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_EQ(result.out, "") << c.given;
  }
}

}  // namespace
