// An isolated test case keeps its program and its folder in the run's temporary folder, so a
// stopped run leaves nothing beside the test program; where that folder is on another file system
// than the test program (a tmpfs), the program there is a copy.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/ProgramRun.h"
#include "tests/support/TempFolder.h"

namespace testing_support {
namespace {

constexpr int kNoTmpfs = 77;  // the probe's shell could not mount its tmpfs

TEST(IsolatedRun, StaysInATemporaryFolderOnAnotherFileSystem) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0 ||
      RunProgram("/usr/bin/unshare", {"--mount", "true"}).exitCode != 0)
    GTEST_SKIP() << "needs root and unshare for a tmpfs of its own";
  TempFolder mountPoint("tmpfs-");
  ASSERT_TRUE(mountPoint.ok());
  // The tmpfs lives in a mount namespace of the probe's own and goes with it.
  const ProgramResult run =
      RunProgram("/usr/bin/unshare",
                 {"--mount", "--propagation", "private", "/bin/sh", "-c",
                  "mount -t tmpfs tmpfs \"$0\" || exit " + std::to_string(kNoTmpfs) +
                      "; TMPDIR=\"$0\" exec \"$1\"",
                  mountPoint.path(), ISOLATED_PROBE_PATH},
                 60000);
  if (run.exitCode == kNoTmpfs)
    GTEST_SKIP() << "no tmpfs: " << run.err;
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
}

}  // namespace
}  // namespace testing_support
