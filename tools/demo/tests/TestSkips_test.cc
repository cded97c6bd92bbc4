// tools/test-skips.sh, which tools/test.sh runs at the end, on a CTest log as CTest writes it:
// every test that skipped itself is counted once under its reason, with up to three names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/ProgramRun.h"
#include "tests/support/TempFolder.h"

namespace {

const std::string kScript = std::string(TOLVANE_SOURCE_DIR) + "/tools/test-skips.sh";

std::string Skipped(int index, const std::string& name, const std::string& why) {
  return std::to_string(index) + "/9 Test: " + name + "\nCommand: x\nOutput:\n" + "[ RUN      ] " +
         name + "\n../a_test.cc:5: Skipped\n" + why + "\n[  SKIPPED ] " + name +
         " (1 ms)\n[  SKIPPED ] 1 test, listed below:\n[  SKIPPED ] " + name + "\n";
}

TEST(TestSkipsTest, CountsEachSkippedTestOnceUnderItsReason) {
  testing_support::TempFolder folder("test-skips-");
  const std::string log = folder.path() + "/LastTest.log";
  std::ofstream(log) << Skipped(1, "A.One", "no private network namespace (needs root)")
                     << "2/9 Test: A.Ran\nOutput:\n[ RUN      ] A.Ran\n[       OK ] A.Ran\n"
                     << Skipped(3, "A.Two", "no private network namespace (needs root)")
                     << Skipped(4, "B.One", "no chromium")
                     << Skipped(5, "A.Three", "no private network namespace (needs root)")
                     << Skipped(6, "A.Four", "no private network namespace (needs root)");
  // Run in the log's folder, to see that it writes nothing there.
  const testing_support::ProgramResult result = testing_support::RunProgram(
      "/bin/bash", {"-c", "cd \"$0\" && bash \"$1\" \"$2\"", folder.path(), kScript, log}, 20000);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("5 tests skipped themselves"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("     4  no private network namespace (needs root): A.One, A.Two, "
                            "A.Three, ...\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("     1  no chromium: B.One\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(geteuid() == 0 ? "They need" : "sudo tools/test.sh"), std::string::npos)
      << result.out;
  // It writes nothing but its report.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
    files += entry.path().filename() != "LastTest.log";
  EXPECT_EQ(files, 0);

  // A run where nothing skipped says nothing.
  std::ofstream(log) << "1/1 Test: A.Ran\n[ RUN      ] A.Ran\n[       OK ] A.Ran\n";
  EXPECT_EQ(testing_support::RunProgram("/bin/bash", {kScript, log}, 20000).out, "");
}

}  // namespace
