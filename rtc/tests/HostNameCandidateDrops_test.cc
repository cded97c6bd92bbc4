#include "rtc/HostNameCandidateDrops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rtc {
namespace {

// The first drop is told at once; later ones at most once a window, with the count so far.
TEST(HostNameCandidateDropsTest, OneLineAWindowCountsEveryDrop) {
  int64_t now = 5000;
  std::vector<std::string> lines;
  HostNameCandidateDrops drops([&] { return now; },
                               [&](const std::string& line) { lines.push_back(line); });
  struct Step {
    int64_t at;
    size_t count;
    const char* line;  // the count a line written then gives, or null for none
  };
  const Step steps[] = {
      {5000, 1, "1"},      {5001, 2, nullptr}, {14999, 1, nullptr}, {15000, 3, "7"},
      {20000, 1, nullptr}, {26000, 1, "9"},    {26001, 1, nullptr},
  };
  size_t expectedLines = 0;
  for (const Step& step : steps) {
    now = step.at;
    drops.Count(step.count);
    if (step.line) {
      ++expectedLines;
      ASSERT_EQ(lines.size(), expectedLines) << "at " << step.at;
      // The whole line: a count and fixed words, nothing a page chose.
      EXPECT_EQ(lines.back(),
                std::string("remote candidates with a host name for their address dropped: ") +
                    step.line +
                    " so far (a browser's mDNS name is not looked up here; its checks bring its "
                    "address)");
    }
    EXPECT_EQ(lines.size(), expectedLines) << "at " << step.at;
  }
  EXPECT_EQ(drops.total(), 10u);
}

}  // namespace
}  // namespace rtc
