// A test's machine root, and one nested in it: when the inner root ends, the outer one is in force
// again, and nothing the test does afterwards reaches the machine's own root.
#include "updater/core/tests/MachineRoot.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/PlatformRoot.h"
#include "platform/Registry.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/TempFolder.h"

namespace updater {
namespace {

std::optional<std::string> RootVariable() {
  const char* value = getenv(platform::kPlatformRootVariable);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST(MachineRootTest, ANestedRootGivesBackTheOneBeforeIt) {
  // The machine's own root stands in a folder of the test's: a write that escapes lands there.
  testing_support::TempFolder runtime("machine-runtime-");
  ASSERT_TRUE(runtime.ok());
  testing_support::ScopedEnvironmentVariable runtimeFolder("XDG_RUNTIME_DIR", runtime.path());
  const std::string machinesOwn = runtime.path() + "/tolvane";
  const std::optional<std::string> before = RootVariable();
  {
    test::MachineRoot outer;
    {
      test::MachineRoot inner;
      EXPECT_EQ(platform::PlatformRoot(), inner.path().toStdString());
    }
    EXPECT_EQ(RootVariable(), outer.path().toStdString());
    // What the test goes on to write lands in the outer root.
    EXPECT_TRUE(platform::RegistryKey::Create(platform::RegistryHive::kCurrentUser,
                                              "SOFTWARE\\Tolvane\\Nested",
                                              platform::kKeyAllAccess));
    EXPECT_TRUE(Exists(outer.path().toStdString() + "/registry/hkcu"));
  }
  EXPECT_EQ(RootVariable(), before);
  EXPECT_FALSE(Exists(machinesOwn)) << "the machine's own root was made";
}

}  // namespace
}  // namespace updater
