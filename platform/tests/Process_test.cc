/*
 * Tests Process. It covers starting a program with arguments, a working folder, a replaced
 * environment and redirected standard streams. It also covers the Windows error numbers of failed
 * starts, bounded waits, ending a process through its handle or by id, and reaping. Output is read
 * from pipes whose write end the test closes right after Start, so reading stops when the child
 * exits. ReapedWithin polls without reaping, to tell when Process has reaped a pid.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/LastError.h"
#include "platform/tests/support/ScopedPlatformRoot.h"
#include "platform/tests/support/ToolProcess.h"
#include "tests/support/Wait.h"

namespace platform {
namespace {

using test::TestToolPath;
using test::ToolProcess;

constexpr uint32_t kBound = 10000;  // ms; a bound for what should happen at once

// True once nobody can reap pid any more (it was reaped), waiting at most kBound.
bool ReapedWithin(pid_t pid) {
  return testing_support::WaitUntil(
      [pid] {
        siginfo_t info{};
        // WNOHANG keeps the poll from blocking and WNOWAIT leaves the child reapable; only ECHILD
        // shows that no child with that pid is left.
        return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 &&
               errno == ECHILD;
      },
      kBound, 1);
}

std::string ReadAll(int fd) {
  std::string text;
  char buf[256];
  ssize_t n;
  // Reads until end of file, which arrives only after every write end is closed; a read error also
  // ends the loop.
  while ((n = read(fd, buf, sizeof(buf))) > 0)
    text.append(buf, static_cast<size_t>(n));
  return text;
}

TEST(ProcessTest, StartsWithArgumentsWorkingFolderAndEnvironment) {
  test::ScopedPlatformRoot temp;  // a temp folder to start in
  int out[2];
  // With close-on-exec set, the read end never reaches the child, and the write end reaches it
  // only as its stdout.
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  ProcessStartInfo info;
  info.program = "/bin/sh";
  // With sh -c, the word after the script becomes $0, so "two words" is $1 and the empty string is
  // $2. The expected output shows the empty argument survives as an empty field.
  info.arguments = {"-c", "pwd; printf '%s|%s|%s\\n' \"$1\" \"$2\" \"$MARK\"; exit 7", "sh",
                    "two words", ""};
  info.workingFolder = temp.path();
  // The child's environment holds only MARK=set, so $MARK cannot come from the test's own
  // environment.
  info.replaceEnvironment = true;
  info.environment = {"MARK=set"};
  info.stdoutFd = out[1];
  auto process = Process::Start(info);
  // The parent's copy of the write end must be closed, or ReadAll would never reach end of file.
  close(out[1]);
  ASSERT_TRUE(process);
  EXPECT_EQ(ReadAll(out[0]), temp.path() + "\ntwo words||set\n");
  close(out[0]);
  EXPECT_EQ(process->Wait(kBound), kWaitObject0);
  uint32_t code = 0;
  EXPECT_TRUE(process->GetExitCode(&code));
  // The shell's exit 7 comes through as the exit code.
  EXPECT_EQ(code, 7u);
}

TEST(ProcessTest, OnlyTheStandardDescriptorsAreInherited) {
  int out[2], open[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(pipe(open), 0);  // no close-on-exec, as some libraries leave their descriptors
  ProcessStartInfo info;
  info.program = "/bin/sh";
  // The script prints each listed descriptor that exists in the child, so only 0, 1 and 2 may
  // appear, even though both ends of open lack close-on-exec.
  info.arguments = {"-c", "for fd in 0 1 2 " + std::to_string(open[0]) + " " +
                              std::to_string(open[1]) +
                              "; do [ -e /proc/$$/fd/$fd ] && printf '%s ' $fd; done; echo"};
  info.stdoutFd = out[1];
  auto process = Process::Start(info);
  close(out[1]);
  ASSERT_TRUE(process);
  EXPECT_EQ(ReadAll(out[0]), "0 1 2 \n");
  close(out[0]);
  close(open[0]);
  close(open[1]);
  EXPECT_EQ(process->Wait(kBound), kWaitObject0);
}

TEST(ProcessTest, StartFailuresCarryWindowsErrorNumbers) {
  test::ScopedPlatformRoot temp;
  const std::string text = temp.path() + "/notes.exe";
  std::ofstream(text) << "not a program\n";
  chmod(text.c_str(), 0755);
  const std::string plain = temp.path() + "/plain.exe";
  std::ofstream(plain) << "\x7f"
                          "ELF";
  // Mode 0644 leaves the file without the execute bit, and that is what decides this case.
  chmod(plain.c_str(), 0644);
  struct Case {
    const char* what;
    std::string program;
    std::string folder;
    uint32_t error;
  } cases[] = {
      {"missing program", temp.path() + "/missing.exe", "", kErrorFileNotFound},
      {"missing working folder", "/bin/true", temp.path() + "/nowhere", 267},
      {"not a program", text, "", kErrorBadExeFormat},
      {"not executable", plain, "", kErrorAccessDenied},
      {"no program", "", "", kErrorInvalidParameter},
  };
  for (const Case& c : cases) {
    ProcessStartInfo info;
    info.program = c.program;
    info.workingFolder = c.folder;
    SetLastError(0);
    EXPECT_FALSE(Process::Start(info)) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
}

TEST(ProcessTest, TerminateEndsItAndWaitSeesTheEnd) {
  ToolProcess tool({"wait-stdin"});
  ASSERT_TRUE(tool.started());
  Process& process = tool.process();
  uint32_t code = 0;
  // While the process runs, a zero wait times out and the exit code reads kStillActive.
  EXPECT_EQ(process.Wait(0), kWaitTimeout);
  EXPECT_TRUE(process.GetExitCode(&code));
  EXPECT_EQ(code, kStillActive);

  // A bounded wait blocks for at least its bound before it times out.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(process.Wait(30), kWaitTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));

  // Terminate's argument becomes the exit code seen through this handle.
  EXPECT_TRUE(process.Terminate(5));
  EXPECT_EQ(process.Wait(kBound), kWaitObject0);
  EXPECT_TRUE(process.GetExitCode(&code));
  EXPECT_EQ(code, 5u);
  EXPECT_TRUE(process.Terminate(6)) << "ending an ended process is no failure";
  // Once Wait has returned, Process has reaped the child, so waitid finds no such child.
  EXPECT_TRUE(ReapedWithin(process.pid()));
}

TEST(ProcessTest, AnOpenedProcessCanBeEndedByItsId) {
  ToolProcess tool({"wait-stdin"});
  ASSERT_TRUE(tool.started());
  // Open gives a second handle to this process's child, found by its pid.
  auto opened = Process::Open(tool.process().pid());
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->Terminate(1));
  EXPECT_EQ(opened->Wait(kBound), kWaitObject0);
  uint32_t code = 0;
  EXPECT_TRUE(opened->GetExitCode(&code));
  EXPECT_EQ(code, 1u) << "the code this handle ended it with";
  // The starting handle sees the death by SIGKILL, reported as 128 plus the signal number.
  EXPECT_EQ(tool.process().Wait(kBound), kWaitObject0);
  EXPECT_TRUE(tool.process().GetExitCode(&code));
  EXPECT_EQ(code, 128u + SIGKILL) << "the starter did not end it";

  SetLastError(0);
  // Pid 0 is refused as an invalid parameter.
  EXPECT_FALSE(Process::Open(0));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  EXPECT_FALSE(Process::Open(tool.process().pid())) << "reaped: gone";
}

TEST(ProcessTest, ProgramsWhoseHandleWasClosedAreReapedWhenTheyEnd) {
  int in[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ProcessStartInfo info;
  info.program = TestToolPath();
  info.arguments = {"wait-stdin"};
  // The tool waits on this pipe's read end and ends when the write end is closed.
  info.stdinFd = in[0];
  auto running = Process::Start(info);
  close(in[0]);
  ASSERT_TRUE(running);
  const pid_t waiting = running->pid();
  // Dropping the handle of a running child must not leave it a zombie once it ends.
  running.reset();  // closed while it runs

  info = ProcessStartInfo();
  info.program = TestToolPath();
  info.arguments = {"exit", "3"};
  auto quick = Process::Start(info);
  ASSERT_TRUE(quick);
  const pid_t ended = quick->pid();
  quick.reset();  // closed whether or not it has ended yet

  // Until now the write end kept the first child waiting; both pids must now be reaped without any
  // handle left.
  close(in[1]);  // now the first one ends too
  EXPECT_TRUE(ReapedWithin(waiting));
  EXPECT_TRUE(ReapedWithin(ended));
}

}  // namespace
}  // namespace platform
