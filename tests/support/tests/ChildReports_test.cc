// The sanitizer reports of the programs a test starts reach the test even when the program's own
// exit says nothing of them.
#include "tests/support/ChildReports.h"

#include <gtest/gtest.h>

#include "tests/support/ProgramRun.h"

namespace testing_support {
namespace {

TEST(ChildReports, AProgramsReportIsCollectedWhateverItsExit) {
  const ProgramResult run = RunProgram(REPORT_PROBE_PATH, {});
  if (run.out == "no sanitizer\n")
    GTEST_SKIP() << "built without a sanitizer";
  std::vector<std::string> reports = TakeChildReports();
  ASSERT_EQ(1u, reports.size()) << run.err;
  EXPECT_TRUE(reports[0].find("ThreadSanitizer: data race") != std::string::npos ||
              reports[0].find("LeakSanitizer: detected memory leaks") != std::string::npos)
      << reports[0];
  EXPECT_EQ("", run.err);  // the report went to its file, not to the program's standard error
  // Taken: the end of the run does not report it again, and a program without one adds none.
  RunProgram("/bin/true", {});
  EXPECT_TRUE(TakeChildReports().empty());
}

}  // namespace
}  // namespace testing_support
