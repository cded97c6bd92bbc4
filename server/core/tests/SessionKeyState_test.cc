// The session key's state: a launcher key that comes before the signalling binding waits for the
// start, which takes it once; one that comes after goes to the binding at once.
#include "server/core/SessionKeyState.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "server/core/ControlStream.h"
#include "tests/support/TempFolder.h"

namespace Sarvon {
namespace {

class SessionKeyStateTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    static testing_support::TempFolder root("session-key-state-");
    setenv("TOLVANE_PLATFORM_ROOT", root.path().c_str(), 1);
  }
};

TEST_F(SessionKeyStateTest, ALauncherKeyBeforeTheBindingWaitsForTheStartOnce) {
  SessionKeyState state;
  EXPECT_EQ(state.TakePendingLauncherKey(), "");  // no launcher key yet
  EXPECT_EQ(state.TakeLauncherKey("early-key"), nullptr);
  EXPECT_EQ(state.SessionKey(), "early-key");

  std::unique_ptr<ControlStream> made = ControlStream::Create(ControlStreamConfig());
  ASSERT_TRUE(made);
  ControlStream* stream = made.get();
  state.Bind(std::move(made));
  EXPECT_EQ(state.stream(), stream);
  EXPECT_EQ(state.TakePendingLauncherKey(), "early-key");
  EXPECT_EQ(state.TakePendingLauncherKey(), "");

  // With the binding in place the taker submits the key itself; nothing waits.
  EXPECT_EQ(state.TakeLauncherKey("late-key"), stream);
  EXPECT_EQ(state.TakePendingLauncherKey(), "");
  EXPECT_EQ(state.SessionKey(), "late-key");
}

}  // namespace
}  // namespace Sarvon
