/*
 * Checks where OutputDebugText sends text: to an installed sink while one is set, and otherwise to
 * a listener file under the platform root, which gets text only once that file exists.
 */
#include "platform/DebugOutput.h"

#include <string>
#include <vector>

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/tests/support/ScopedPlatformRoot.h"
#include "tests/support/FileText.h"

namespace platform {
namespace {

TEST(DebugOutputTest, LinesReachTheInstalledSinkAndStopAfterRestore) {
  std::vector<std::string> seen;
  // The sink is called once per text, with the text unchanged.
  SetDebugOutputSink([&seen](const std::string& text) { seen.push_back(text); });
  OutputDebugText("one");
  OutputDebugText("two");
  // Passing nullptr removes the sink, so later text no longer reaches it.
  SetDebugOutputSink(nullptr);
  OutputDebugText("dropped");
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
}

TEST(DebugOutputTest, WithoutASinkTextsReachAListeningDebuggerOnly) {
  test::ScopedPlatformRoot root;
  OutputDebugText("before anyone listens");
  const std::string file = DebugOutputListenerFile();
  ASSERT_EQ(file, root.path() + "/debug-output.log");
  // Creating the file is what makes a debugger count as listening, and the text sent before it
  // exists is not kept.
  std::ofstream(file).close();
  OutputDebugText("line\n");
  OutputDebugText("no line end");
  const std::string pid = std::to_string(getpid());
  // Each text becomes one line that starts with the process id and a tab; a line end is added only
  // where the text has none.
  EXPECT_EQ(testing_support::ReadFileText(file), pid + "\tline\n" + pid + "\tno line end\n");
}

}  // namespace
}  // namespace platform
