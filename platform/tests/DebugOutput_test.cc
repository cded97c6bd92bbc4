#include "platform/DebugOutput.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(DebugOutputTest, LinesReachTheInstalledSinkAndStopAfterRestore) {
  std::vector<std::string> seen;
  SetDebugOutputSink([&seen](const std::string& text) { seen.push_back(text); });
  OutputDebugText("one");
  OutputDebugText("two");
  SetDebugOutputSink(nullptr);
  OutputDebugText("dropped");
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
}

}  // namespace
}  // namespace platform
