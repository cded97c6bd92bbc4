// The shared X server helper: a server that a test stops keeps its display number until it is
// started again, whatever other servers start in the gap.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/XvfbServer.h"

namespace testing_support {
namespace {

TEST(XvfbServer, AStoppedServerComesBackOnItsNumberWhileOthersStart) {
  std::string error;
  XvfbServer first(64, 64);
  ASSERT_TRUE(first.Start(&error)) << error;
  const int number = first.Number();
  first.Stop();

  XvfbServer second(64, 64);
  ASSERT_TRUE(second.Start(&error)) << error;
  EXPECT_NE(second.Number(), number);

  ASSERT_TRUE(first.Start(&error)) << error;
  EXPECT_EQ(first.Number(), number);
  EXPECT_NE(first.Display(), second.Display());
}

}  // namespace
}  // namespace testing_support
