// A test program in miniature for the test of IsolatedRun: its one case runs isolated and checks
// that its program and its folder are inside the temporary folder it was given.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/IsolatedRun.h"

namespace {

bool Inside(const std::string& path, const std::string& folder) {
  return path.rfind(folder + "/", 0) == 0;
}

TEST(IsolatedProbe, RunsInsideTheTemporaryFolder) {
  ISOLATED_TEST();
  const char* tmp = std::getenv("TMPDIR");
  ASSERT_NE(tmp, nullptr);
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  EXPECT_TRUE(Inside(self, tmp)) << self << " is not in " << tmp;
  EXPECT_TRUE(Inside(testing_support::IsolatedFolder(), tmp))
      << testing_support::IsolatedFolder() << " is not in " << tmp;
}

}  // namespace
