// The stand-in launcher as a program, with a server that only idles: the session key the server
// hands back is printed shortened, as the server logs it, and --help says how it stops.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/MessageWindow.h"
#include "platform/tests/support/ScopedPlatformRoot.h"
#include "tests/support/FileText.h"
#include "tests/support/LineProgram.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/Wait.h"

namespace {

const std::string kProgram = std::string(TOLVANE_BIN_DIR) + "/Launcher.exe";
constexpr int kWaitMs = 5000;

// The server's text message (kind 7): its window, the value and the text's length, the text.
std::vector<uint8_t> TextMessage(uint32_t value, const std::string& text) {
  std::vector<uint8_t> payload(12);
  const uint32_t length = static_cast<uint32_t>(text.size());
  std::memcpy(payload.data() + 4, &value, 4);
  std::memcpy(payload.data() + 8, &length, 4);
  payload.insert(payload.end(), text.begin(), text.end());
  return payload;
}

TEST(LauncherTest, TheKeyTheServerHandsBackIsPrintedShortened) {
  platform::test::ScopedPlatformRoot root;
  const std::string server = root.path() + "/TolvaneServer.exe";
  std::ofstream(server) << "#!/bin/sh\nexec sleep 600\n";  // a server that never speaks
  ASSERT_EQ(0, chmod(server.c_str(), 0700));
  testing_support::LineProgram launcher;
  ASSERT_TRUE(launcher.Start(kProgram, {server}));
  const int at = launcher.WaitForText("launcher window ", kWaitMs);
  ASSERT_GE(at, 0);
  const auto window = static_cast<platform::WindowHandle>(
      std::atoll(launcher.Lines()[static_cast<size_t>(at)].substr(16).c_str()));

  struct Case {
    std::string text;
    std::string printed;
  } cases[] = {
      {"recv sk : 0123456789abcdef0123456789abcdef", "text value=1 text=recv sk : 01234567"},
      {"recv sk : abc", "text value=1 text=recv sk : abc"},
      {"another text 0123456789abcdef", "text value=1 text=another text 0123456789abcdef"},
  };
  size_t from = 0;
  for (const Case& c : cases) {
    const std::vector<uint8_t> message = TextMessage(1, c.text);
    ASSERT_TRUE(platform::SendCopyData(window, 0, 7, message.data(),
                                       static_cast<uint32_t>(message.size()), kWaitMs));
    const int line = launcher.WaitForText("text value=", kWaitMs, from);
    ASSERT_GE(line, 0) << c.text;
    EXPECT_EQ(c.printed, launcher.Lines()[static_cast<size_t>(line)]);
    from = static_cast<size_t>(line) + 1;
  }
  EXPECT_EQ("", launcher.LastWith("0123456789abcdef0123"));
}

// For a person typing commands: the server's own output goes to a file and heartbeats are not
// printed, while the launcher's other lines are.
TEST(LauncherTest, QuietKeepsTheServersOutputAndHeartbeatsOffTheTerminal) {
  platform::test::ScopedPlatformRoot root;
  const std::string server = root.path() + "/TolvaneServer.exe";
  std::ofstream(server) << "#!/bin/sh\necho server log line\necho server error line >&2\n"
                           "exec sleep 600\n";
  ASSERT_EQ(0, chmod(server.c_str(), 0700));
  testing_support::LineProgram launcher;
  ASSERT_TRUE(launcher.Start(kProgram, {"--quiet", server}));
  const int at = launcher.WaitForText("launcher window ", kWaitMs);
  ASSERT_GE(at, 0);
  const auto window = static_cast<platform::WindowHandle>(
      std::atoll(launcher.Lines()[static_cast<size_t>(at)].substr(16).c_str()));
  const std::string output = root.path() + "/server-output.log";
  ASSERT_TRUE(testing_support::WaitUntil(
      [&] {
        const std::string text = testing_support::ReadFileText(output);
        return text.find("server log line") != std::string::npos &&
               text.find("server error line") != std::string::npos;
      },
      kWaitMs, 10));

  uint32_t own = 7;
  for (uint32_t kind : {3u, 3u, 1u}) {
    ASSERT_TRUE(platform::SendCopyData(window, 0, kind, &own, sizeof own, kWaitMs));
  }
  ASSERT_GE(launcher.WaitForText("client-connected window=7", kWaitMs), 0);
  EXPECT_EQ("", launcher.LastWith("heartbeat"));
  EXPECT_EQ("", launcher.LastWith("server log line"));
  EXPECT_EQ("", launcher.LastWith("server error line"));
}

TEST(LauncherTest, HelpSaysHowItStops) {
  testing_support::ProgramResult help = testing_support::RunProgram(kProgram, {"--help"}, 10000);
  EXPECT_EQ(0, help.exitCode);
  EXPECT_NE(help.out.find("The end of standard input does not stop the launcher"),
            std::string::npos)
      << help.out;
}

}  // namespace
