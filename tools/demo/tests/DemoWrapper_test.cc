// tools/demo.sh as a person meets it on a fresh tree: the demo's program is still to be built.
// A stand-in cmake (first on PATH) prints Ninja's progress and then builds for ever.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/FileText.h"
#include "tests/support/LineProgram.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

namespace {

class DemoWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Other tests of this program block the stop signals in this thread; the wrapper must get
    // them as a shell started from a terminal does.
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
      sigaddset(&stops, sig);
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);

    const std::string root = folder_.path();
    std::filesystem::create_directories(root + "/tools");
    std::filesystem::create_directories(root + "/build");
    std::filesystem::create_directories(root + "/fake");
    std::filesystem::copy_file(TOLVANE_DEMO_WRAPPER, root + "/tools/demo.sh");
    // What the wrapper compiles to check the options.
    std::filesystem::create_directories(root + "/tools/demo");
    for (const char* file : {"DemoOptions.cc", "DemoOptions.h", "OptionsCheck.cc"}) {
      std::filesystem::copy_file(std::string(TOLVANE_SOURCE_DIR) + "/tools/demo/" + file,
                                 root + "/tools/demo/" + file);
    }
    std::ofstream(root + "/build/build.ninja");
    std::ofstream(root + "/fake/cmake") << "#!/bin/sh\n"
                                           "echo '[1/3] Building CXX object a.o'\n"
                                           "echo '[2/3] Building CXX object b.o'\n"
                                           "[ -e quick ] && exit 0\n"
                                           "echo $$ > \"$PWD/cmake.pid\"\n"
                                           "exec sleep 300\n";
    chmod((root + "/fake/cmake").c_str(), 0755);
  }

  // The wrapper's command line, run through env with the stand-in cmake first on PATH; through
  // `unshare -n` too (a network of its own with loopback alone) when asked.
  std::vector<std::string> WrapperCommand(const std::vector<std::string>& arguments,
                                          bool loopbackOnly = false) {
    const char* path = std::getenv("PATH");
    std::vector<std::string> command = {
        "PATH=" + folder_.path() + "/fake:" + (path ? path : "/usr/bin:/bin"), "bash",
        folder_.path() + "/tools/demo.sh"};
    if (loopbackOnly)
      command.insert(command.begin(), {"-n", "/usr/bin/env"});
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
  }

  bool StartWrapper(testing_support::LineProgram* wrapper,
                    const std::vector<std::string>& arguments = {},
                    const std::string& folder = std::string()) {
    return wrapper->Start("/usr/bin/env", WrapperCommand(arguments), {}, folder);
  }

  bool BuildStarted() const {
    return std::filesystem::exists(folder_.path() + "/build/demo-program.log");
  }

  // Bounds each wait that takes in the wrapper's start: before anything else it compiles its
  // option checker, about 1.5 s of CPU time that took the wrapper 7 to 10 s and more to reach the
  // build at a load of 20 on 8 cores. A guard against a hang, not a measure of speed.
  static constexpr int kWrapperStartMs = 60000;

  // The stand-in build's pid once it has written it; 0 when the wrapper ended first (or after
  // kWrapperStartMs).
  pid_t BuildPid(testing_support::LineProgram* wrapper) {
    pid_t pid = 0;
    testing_support::WaitUntil(
        [&] {
          pid = std::atoi(testing_support::ReadFileText(folder_.path() + "/cmake.pid").c_str());
          return pid > 0 || wrapper->WaitExit(0) != -1000;
        },
        kWrapperStartMs, 10);
    return pid;
  }

  // What the wrapper wrote, for a failure's message.
  static std::string Said(const testing_support::LineProgram& wrapper) {
    std::string text;
    for (const std::string& line : wrapper.Lines())
      text += line + "\n";
    return text;
  }

  static bool Gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

  testing_support::TempFolder folder_{"demo-wrapper-"};
};

// On a fresh tree --help and a wrong option are answered before anything is installed or built:
// by the options' own code, compiled on its own.
TEST_F(DemoWrapperTest, AnswersTheOptionsBeforeItBuildsAnything) {
  std::filesystem::remove(folder_.path() + "/build/build.ninja");
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    std::string out;
    std::string err;
  } cases[] = {
      {{"--help"}, 0, "usage: tools/demo.sh [--interactive]", ""},
      {{"--fps", "45"}, 2, "", "demo: --fps \"45\" is not allowed: 30 or 60"},
      {{"--no-such"}, 2, "", "demo: unknown option \"--no-such\""},
      {{"--size"}, 2, "", "demo: --size needs a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    const testing_support::ProgramResult result =
        testing_support::RunProgram("/usr/bin/env", WrapperCommand(c.arguments), kWrapperStartMs);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    EXPECT_EQ(result.out.rfind(c.out, 0), 0u) << result.out;
    EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
    EXPECT_FALSE(BuildStarted());
    EXPECT_FALSE(std::filesystem::exists(folder_.path() + "/build/demo-deps.log"));
  }
}

// A machine without a usable address is told so before anything is built, in the program's words.
TEST_F(DemoWrapperTest, OnlyLoopbackIsRefusedBeforeItBuildsAnything) {
  if (geteuid() != 0)
    GTEST_SKIP() << "a network namespace of its own needs root";
  const testing_support::ProgramResult result = testing_support::RunProgram(
      "/usr/bin/unshare", WrapperCommand({}, /*loopbackOnly=*/true), kWrapperStartMs);
  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  EXPECT_EQ(result.err.find("demo: this machine has no usable network address"), 0u) << result.err;
  EXPECT_NE(result.err.find("non-loopback IPv4"), std::string::npos) << result.err;
  EXPECT_FALSE(BuildStarted());
}

// A build of the demo's program that takes a while shows its progress rather than one line.
TEST_F(DemoWrapperTest, ShowsTheBuildsProgressWhileItBuildsTheDemosProgram) {
  testing_support::LineProgram wrapper;
  ASSERT_TRUE(StartWrapper(&wrapper));
  ASSERT_GT(BuildPid(&wrapper), 0) << Said(wrapper);
  EXPECT_GE(wrapper.WaitForText("demo: building the demo's program: 2/3 steps, 1", 30000), 0)
      << testing_support::ReadFileText(folder_.path() + "/build/demo-program.log");
  kill(wrapper.pid(), SIGTERM);
  EXPECT_EQ(wrapper.WaitExit(10000), 128 + SIGTERM);
}

// Each stop signal, sent to the wrapper alone while it builds, ends the build's whole group and
// the wrapper with 128 + the signal, and nothing runs on.
TEST_F(DemoWrapperTest, AStopWhileItBuildsEndsTheBuildAndGoesNoFurther) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    std::filesystem::remove(folder_.path() + "/cmake.pid");
    testing_support::LineProgram wrapper;
    ASSERT_TRUE(StartWrapper(&wrapper));
    const pid_t build = BuildPid(&wrapper);
    ASSERT_GT(build, 0) << Said(wrapper);
    kill(wrapper.pid(), sig);
    EXPECT_EQ(wrapper.WaitExit(10000), 128 + sig);
    EXPECT_TRUE(Gone(build));
    // Its last line; the reader may still be behind the ended program.
    const int stopped = wrapper.WaitForText("demo: stopped", 5000);
    EXPECT_GE(stopped, 0);
    EXPECT_EQ(static_cast<size_t>(stopped) + 1, wrapper.LineCount());
  }
}

// Once built, the program runs from the caller's folder (where a relative --server-ini is) with
// the caller's arguments.
TEST_F(DemoWrapperTest, HandsOverFromTheCallersFolderWithItsArguments) {
  const std::string root = folder_.path();
  std::ofstream(root + "/quick");
  std::filesystem::create_directories(root + "/build/tools/demo");
  std::filesystem::create_directories(root + "/elsewhere");
  std::ofstream(root + "/build/tools/demo/demo") << "#!/bin/sh\necho \"in $PWD: $*\"\n";
  chmod((root + "/build/tools/demo/demo").c_str(), 0755);
  testing_support::LineProgram wrapper;
  ASSERT_TRUE(StartWrapper(&wrapper, {"--server-ini", "my.ini"}, root + "/elsewhere"));
  EXPECT_EQ(wrapper.WaitExit(kWrapperStartMs), 0);
  EXPECT_GE(wrapper.WaitForText("in " + root + "/elsewhere: --server-ini my.ini", 5000), 0)
      << testing_support::ReadFileText(root + "/build/demo-program.log");
}

}  // namespace
