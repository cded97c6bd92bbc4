/*
 * Tests where PlatformRoot places the platform's folder and how PlatformFolder makes child folders
 * inside it. By default the root is a fixed subfolder of XDG_RUNTIME_DIR with mode 0700. It is
 * refused with an empty path and kErrorAccessDenied when it is open to others, and refused as well
 * when a symbolic link stands in its place. kPlatformRootVariable moves the root elsewhere, and
 * the missing folders along the way are created.
 */
#include "platform/PlatformRoot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/LastError.h"
#include "platform/tests/support/ScopedPlatformRoot.h"

namespace platform {
namespace {

using test::ScopedPlatformRoot;

// lstat reads the bits of the path itself, not of a link's target, so a planted link is not
// mistaken for the folder; the result is 0 when the path cannot be read.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Runs with TOLVANE_PLATFORM_ROOT unset and XDG_RUNTIME_DIR at a temp folder of its own.
class DefaultRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Records whether each variable was set, and its value, so TearDown can restore the
    // environment exactly, including the unset case.
    if (const char* v = getenv(kPlatformRootVariable))
      savedRoot_ = v, hadRoot_ = true;
    if (const char* v = getenv("XDG_RUNTIME_DIR"))
      savedRuntime_ = v, hadRuntime_ = true;
    unsetenv(kPlatformRootVariable);
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
  }
  void TearDown() override {
    Restore(kPlatformRootVariable, hadRoot_, savedRoot_);
    Restore("XDG_RUNTIME_DIR", hadRuntime_, savedRuntime_);
  }
  static void Restore(const char* name, bool had, const std::string& value) {
    if (had) {
      setenv(name, value.c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ScopedPlatformRoot runtime_;  // only used for its temp folder
  std::string savedRoot_, savedRuntime_;
  bool hadRoot_ = false, hadRuntime_ = false;
};

TEST_F(DefaultRootTest, IsAPrivateFolderInTheRuntimeFolder) {
  const std::string expected = runtime_.path() + "/tolvane";
  EXPECT_EQ(PlatformRoot(), expected);
  EXPECT_EQ(ModeOf(expected), 0700u);
  EXPECT_EQ(PlatformFolder("session-7"), expected + "/session-7");
  EXPECT_EQ(ModeOf(expected + "/session-7"), 0700u);
}

TEST_F(DefaultRootTest, RefusesAFolderThatIsNotPrivate) {
  const std::string root = runtime_.path() + "/tolvane";
  const std::string elsewhere = runtime_.path() + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);

  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  // chmod after mkdir, because the umask can strip bits from the mode given to mkdir.
  chmod(root.c_str(), 0777);
  SetLastError(0);
  EXPECT_EQ(PlatformRoot(), "") << "open to others";
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  // Removed so that the symbolic link below can take the same path.
  rmdir(root.c_str());

  ASSERT_EQ(symlink(elsewhere.c_str(), root.c_str()), 0);
  EXPECT_EQ(PlatformRoot(), "") << "a link planted in its place";
  // PlatformFolder also returns an empty path when the root is refused.
  EXPECT_EQ(PlatformFolder("display"), "");
}

TEST(PlatformRootTest, TheVariablePointsItElsewhereAndChildFoldersAreMade) {
  ScopedPlatformRoot scoped;
  const std::string nested = scoped.path() + "/machine/a";
  // The trailing slashes are dropped from the result, and none of the nested folders exist before
  // the call.
  setenv(kPlatformRootVariable, (nested + "//").c_str(), 1);
  EXPECT_EQ(PlatformRoot(), nested);
  EXPECT_EQ(PlatformFolder("global"), nested + "/global");
  struct stat st;
  EXPECT_EQ(stat((nested + "/global").c_str(), &st), 0);
}

}  // namespace
}  // namespace platform
