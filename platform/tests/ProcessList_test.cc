/*
 * Tests the process list. Running processes are found by the exact file name of their image, with
 * case optionally ignored. A process's image name, image path and parent are read, and a process
 * that has ended counts as gone. Copies of the test tool are started under chosen file names, wait
 * on their stdin, and end when it is closed.
 */
#include "platform/ProcessList.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/Process.h"
#include "platform/tests/support/ScopedPlatformRoot.h"
#include "platform/tests/support/ToolProcess.h"

namespace platform {
namespace {

using test::TestToolPath;
using test::ToolProcess;

constexpr uint32_t kBound = 10000;

bool Contains(const std::vector<pid_t>& pids, pid_t pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// A copy of the test tool under another file name, as a game's program would be.
std::string CopyTool(const std::string& folder, const std::string& name) {
  const std::string path = folder + "/" + name;
  std::ifstream in(TestToolPath(), std::ios::binary);
  // The output stream is a temporary that closes at the end of this statement, so the whole copy
  // is on disk before chmod and before it runs.
  std::ofstream(path, std::ios::binary) << in.rdbuf();
  chmod(path.c_str(), 0755);
  return path;
}

TEST(ProcessListTest, FindsAProgramByItsExactImageName) {
  test::ScopedPlatformRoot temp;
  const std::string longName = "TolvaneVeryLongGameName3D.exe";  // beyond the 15-byte command name
  ToolProcess game({"wait-stdin"}, false, CopyTool(temp.path(), "game3d.exe"));
  ToolProcess longOne({"wait-stdin"}, false, CopyTool(temp.path(), longName));
  ASSERT_TRUE(game.started() && longOne.started());
  const pid_t pid = game.process().pid();

  // Only the exact full name matches. A different case, a missing extension, a trailing space or
  // the name cut to 15 bytes all fail, and ignoreCase lifts only the case rule.
  struct Case {
    std::string name;
    bool ignoreCase;
    pid_t expected;
    bool found;
  } cases[] = {
      {"game3d.exe", false, pid, true},
      {"Game3D.exe", false, pid, false},
      {"game3d.EXE", true, pid, true},
      {"game3d", false, pid, false},
      {"game3d.exe ", false, pid, false},
      {longName, false, longOne.process().pid(), true},
      {longName.substr(0, 15), false, longOne.process().pid(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool listed = false;
    EXPECT_EQ(Contains(FindProcessesByImageName(c.name, c.ignoreCase, &listed), c.expected),
              c.found)
        << c.name;
    // listed reports that the list could be read, whether or not anything matched.
    EXPECT_TRUE(listed);
  }
  EXPECT_EQ(ProcessImageName(pid), "game3d.exe");

  std::vector<ProcessEntry> all;
  ASSERT_TRUE(ListProcesses(&all));
  auto self =
      std::find_if(all.begin(), all.end(), [&](const ProcessEntry& e) { return e.pid == pid; });
  ASSERT_NE(self, all.end());
  // This process started the tool, so the tool's parent is this pid.
  EXPECT_EQ(self->parentPid, getpid());
  EXPECT_EQ(self->imagePath, temp.path() + "/game3d.exe");
  EXPECT_EQ(ProcessImagePath(pid), temp.path() + "/game3d.exe");

  // Closing stdin lets the tool end, and once it has ended its pid is no longer found.
  game.CloseInput();
  EXPECT_EQ(game.Finish(kBound), 0);
  EXPECT_FALSE(Contains(FindProcessesByImageName("game3d.exe"), pid));
}

TEST(ProcessListTest, AnEndedButUnreapedProcessIsNotRunning) {
  ProcessStartInfo info;
  info.program = TestToolPath();
  info.arguments = {"exit", "0"};
  auto process = Process::Start(info);
  ASSERT_TRUE(process);
  const pid_t pid = process->pid();
  // Wait for its end without reaping it: it stays a zombie until the handle reaps it.
  siginfo_t sig{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &sig, WEXITED | WNOWAIT), 0);
  // A zombie has no image name and is never matched by name.
  EXPECT_EQ(ProcessImageName(pid), "");
  EXPECT_FALSE(Contains(FindProcessesByImageName("PlatformTestTool.exe"), pid));
}

}  // namespace
}  // namespace platform
