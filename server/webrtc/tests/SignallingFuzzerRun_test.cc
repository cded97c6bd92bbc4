// The signalling callbacks fuzz target leaves nothing behind however its run ends: the folder of
// its machine is made in its run's folder, which goes with the run. The replay is held up on its
// second input, a pipe that gets no end, once the first input has made the machine.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/LineProgram.h"
#include "tests/support/RunReaper.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

namespace Sarvon {
namespace {

using testing_support::LineProgram;

constexpr int kWaitMs = 20000;

// What is below `folder`, at any depth.
std::vector<std::string> Below(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error))
    found.push_back(it->path().string());
  return found;
}

std::string Listing(const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& path : paths)
    text += "\n  " + path;
  return text;
}

bool IsMachineFolder(const std::string& path) {
  return std::filesystem::path(path).filename().string().rfind("signalling-fuzz-", 0) == 0;
}

struct Ending {
  const char* name;
  std::function<void(pid_t)> end;
  int exitCode;  // what the one who started the replay sees
};

TEST(SignallingFuzzerRun, TheMachineFolderGoesWithTheRunHoweverItEnds) {
  const Ending endings[] = {
      {"SIGINT to its group", [](pid_t pid) { kill(-pid, SIGINT); }, 128 + SIGINT},
      {"SIGTERM", [](pid_t pid) { kill(pid, SIGTERM); }, 128 + SIGTERM},
      // What CTest's timeout does to the process it started.
      {"SIGKILL", [](pid_t pid) { kill(pid, SIGKILL); }, 128 + SIGKILL},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    testing_support::TempFolder folder("fuzzer-run-");
    ASSERT_TRUE(folder.ok());
    const std::string tmp = folder.path() + "/tmp";
    const std::string input = folder.path() + "/input";
    const std::string pipe = folder.path() + "/pipe";
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    std::ofstream(input) << "resolutions\n";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);

    LineProgram replay;
    // Started as CTest starts it: not inside a run of ours, every signal at its default whatever
    // this test program was started with, and with a TMPDIR of its own.
    ASSERT_TRUE(
        replay.Start("/usr/bin/env", {"--default-signal", SIGNALLING_FUZZER_PATH, input, pipe},
                     {std::string(testing_support::kRunFolderVariable) + "=", "TMPDIR=" + tmp}));
    // The replay opens the pipe once it is done with the first input; the pipe stays open here,
    // so its read never ends.
    int writer = -1;
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
          writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          return writer >= 0;
        },
        kWaitMs))
        << replay.LastWith("");
    std::vector<std::string> machines;
    for (const std::string& path : Below(tmp)) {
      if (IsMachineFolder(path))
        machines.push_back(path);
    }
    EXPECT_EQ(machines.size(), 1u)
        << "no machine in the run's folder below " << tmp << ":" << Listing(Below(tmp));

    ending.end(replay.pid());
    EXPECT_EQ(replay.WaitExit(kWaitMs), ending.exitCode);
    // After a SIGKILL the reaper finishes a moment after the replay's end.
    EXPECT_TRUE(testing_support::WaitUntil([&] { return Below(tmp).empty(); },
                                           kWaitMs + testing_support::kRunReaperGraceMs))
        << "left:" << Listing(Below(tmp));
    close(writer);
  }
}

}  // namespace
}  // namespace Sarvon
