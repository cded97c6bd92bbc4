#include "tools/demo/LogProblems.h"

#include <gtest/gtest.h>

namespace demo {
namespace {

// The lines a session with a bad stunServer and mediaPorts left, among the usual ones: the
// errors come first, then the warnings, each in the log's order, and no more than asked for.
TEST(LogProblemsTest, ErrorsComeFirstThenWarningsUpToTheLimit) {
  const std::string log =
      "[2026-12-15 10:39:12.344][INFO]Tolvane server started.\n"
      "[2026-12-15 10:39:12.346][WARN]mediaPorts is not a range such as 50000-50099: any port.\n"
      "[OpenH264] this = 0x1, Warning:bEnableFrameSkip = 0\n"
      "[rtc ERROR] (WebrtcbinConfiguration.cc:67): ICE server 1 refused: bad host\r\n"
      "[2026-12-15 10:39:13.001][ERROR]StartPeerConnection failed\n"
      "[2026-12-15 10:39:13.002][WARN]change fps 30\n";
  EXPECT_EQ(FirstProblems(log, 10),
            (std::vector<std::string>{
                "[rtc ERROR] (WebrtcbinConfiguration.cc:67): ICE server 1 refused: bad host",
                "[2026-12-15 10:39:13.001][ERROR]StartPeerConnection failed",
                "[2026-12-15 10:39:12.346][WARN]mediaPorts is not a range such as 50000-50099: "
                "any port.",
                "[2026-12-15 10:39:13.002][WARN]change fps 30"}));
  EXPECT_EQ(FirstProblems(log, 3).size(), 3u);
  EXPECT_NE(FirstProblems(log, 1).front().find("ICE server 1 refused"), std::string::npos);
  EXPECT_TRUE(FirstProblems("[INFO]all well\n", 5).empty());
  const std::vector<std::string> cut = FirstProblems("[ERROR]" + std::string(1000, 'x'), 5);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].size(), 303u);
}

}  // namespace
}  // namespace demo
