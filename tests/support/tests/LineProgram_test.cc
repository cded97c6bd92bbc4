// The line-by-line program runner: its input and output, its session, and a program that ended
// before a command reached it.
#include "tests/support/LineProgram.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testing_support {
namespace {

constexpr int kWaitMs = 10000;

TEST(LineProgram, EchoesItsInputUntilClosedAndKeepsAnUnendedLastLine) {
  LineProgram program;
  ASSERT_TRUE(
      program.Start("/bin/sh", {"-c", "while read -r l; do echo \"got $l\"; done; printf tail"}));
  ASSERT_TRUE(program.Command("one"));
  ASSERT_TRUE(program.Command("two"));
  EXPECT_EQ(program.WaitForText("got two", kWaitMs), 1);
  program.CloseInput();
  EXPECT_EQ(program.WaitExit(kWaitMs), 0);
  program.Stop();  // the output read to its end
  EXPECT_EQ(program.Lines(), (std::vector<std::string>{"got one", "got two", "tail"}));
}

TEST(LineProgram, CommandToAProgramThatEndedFailsWithoutEndingTheTest) {
  LineProgram program;
  ASSERT_TRUE(program.Start("/bin/sh", {"-c", "exit 3"}));
  EXPECT_EQ(program.WaitExit(kWaitMs), 3);
  // The pipe has no reader: the write fails (EPIPE) rather than raising SIGPIPE here.
  EXPECT_FALSE(program.Command(std::string(1 << 16, 'x')));
}

TEST(LineProgram, LeadsAGroupOrASessionOfItsOwn) {
  // Fields 5 and 6 of /proc/<pid>/stat: the process group and the session.
  const std::string script =
      "read -r _ _ _ _ group session _ < /proc/$$/stat; echo $$ $group $session";
  for (bool newSession : {false, true}) {
    LineProgram program;
    LineProgram::Launch launch;
    launch.newSession = newSession;
    ASSERT_TRUE(program.Start("/bin/sh", {"-c", script}, launch));
    ASSERT_EQ(program.WaitForLine([](const std::string&) { return true; }, kWaitMs), 0);
    const std::string pid = std::to_string(program.pid());
    const std::string line = program.Lines()[0];
    EXPECT_EQ(line.rfind(pid + " " + pid + " ", 0), 0u) << line;  // its own group
    EXPECT_EQ(line == pid + " " + pid + " " + pid, newSession) << line;
  }
}

}  // namespace
}  // namespace testing_support
