#include "platform/Console.h"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Console, AttributesBecomeAnsiEscapes) {
  struct Case {
    uint16_t attribute;
    const char* escape;
  };
  const Case cases[] = {
      {0x0A, "\x1b[0;92m"},  // bright green: the start line
      {0x0C, "\x1b[0;91m"},  // bright red
      {0x0E, "\x1b[0;93m"},  // bright yellow
      {0x0F, "\x1b[0;97m"},  // bright white: the colour after each log line
      {0x07, "\x1b[0;37m"},
      {0x00, "\x1b[0;30m"},
      {kForegroundRed, "\x1b[0;31m"},
      {kForegroundBlue, "\x1b[0;34m"},
      {kForegroundGreen | kForegroundBlue, "\x1b[0;36m"},
      {0x1F, "\x1b[0;97;44m"},
      {0xC0, "\x1b[0;30;101m"},
      {0x80, "\x1b[0;30;100m"},
      {0x07 | kUnderscore | kReverseVideo, "\x1b[0;37;4;7m"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ConsoleColourEscape(c.attribute), c.escape) << c.attribute;
}

// Reads what arrives on `fd` until `wanted` is contained or 5 s pass without data.
std::string ReadUntil(int fd, const std::string& wanted) {
  std::string seen;
  while (seen.find(wanted) == std::string::npos) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 5000) != 1)
      break;
    char buffer[256];
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got <= 0)
      break;
    seen.append(buffer, static_cast<size_t>(got));
  }
  return seen;
}

int WaitChild(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Console, PipeGetsPlainLinesAsTheyArePrinted) {
  int output[2], go_on[2];
  ASSERT_EQ(pipe(output), 0);
  ASSERT_EQ(pipe(go_on), 0);
  std::fflush(stdout);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(output[1], STDOUT_FILENO);
    SetConsoleTextColour(0x0C);
    std::printf("first line\n");
    char byte;
    // Nothing flushes here: the line must already be out while the child waits.
    const bool released = read(go_on[0], &byte, 1) == 1;
    std::printf("second\n");
    std::exit(released && !StdoutIsTerminal() ? 0 : 1);
  }
  close(output[1]);
  close(go_on[0]);
  EXPECT_EQ(ReadUntil(output[0], "\n"), "first line\n");
  ASSERT_EQ(write(go_on[1], "x", 1), 1);
  EXPECT_EQ(ReadUntil(output[0], "second\n"), "second\n");
  close(go_on[1]);
  close(output[0]);
  EXPECT_EQ(WaitChild(child), 0);
}

TEST(Console, TerminalGetsColoursAndItsDefaultsBackAtExit) {
  int master = -1;
  std::fflush(stdout);
  const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    SetConsoleTextColour(0x0A);
    std::printf("started\n");
    SetConsoleTextColour(0x0F);
    std::exit(StdoutIsTerminal() ? 0 : 1);
  }
  const std::string seen = ReadUntil(master, "\x1b[0m");
  // Closing the terminal first would hang up the child before it exits.
  EXPECT_EQ(WaitChild(child), 0);
  close(master);
  EXPECT_EQ(seen, "\x1b[0;92mstarted\r\n\x1b[0;97m\x1b[0m");
}

}  // namespace
}  // namespace platform
