// A test program in miniature for the test of RunReaper (it links the reaper as every test program
// does): it starts a child program the way the helpers do (LineProgram: a group of its own), which
// starts a grandchild and a daemon that forks twice and so leaves its parent; it makes a temporary
// folder and has the child write into the run's folder. With --stubborn the daemon ignores
// SIGTERM. It prints "run <run folder>", "folder <temporary folder>" and "pids <tests> <reaper>
// <child> <grandchild> <daemon>", then takes commands on its input: "exit <n>" ends it with
// code n and leaves everything it started (exit skips main's destructors), "crash" aborts it.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "tests/support/LineProgram.h"
#include "tests/support/TempFolder.h"

int main(int argc, char** argv) {
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);  // its crash leaves no core file behind
  const bool stubborn = argc > 1 && std::strcmp(argv[1], "--stubborn") == 0;
  const std::string daemon =
      stubborn ? "(trap '' TERM; sleep 600 & echo daemon $!)" : "(sleep 600 & echo daemon $!)";
  const std::string script =
      "echo here > \"$TMPDIR/from-child\"; sleep 600 & echo grandchild $!; " + daemon +
      "; echo ready; exec sleep 600";
  testing_support::TempFolder folder("probe-");
  testing_support::LineProgram child;
  if (!folder.ok() || !child.Start("/bin/sh", {"-c", script}) ||
      child.WaitForText("ready", 10000) < 0) {
    std::fprintf(stderr, "probe: the child did not start\n");
    return 2;
  }
  const std::string grandchild = child.LastWith("grandchild ").substr(11);
  const std::string daemonPid = child.LastWith("daemon ").substr(7);
  std::printf("run %s\nfolder %s\npids %d %d %d %s %s\n", testing_support::RunFolder().c_str(),
              folder.path().c_str(), getpid(), getppid(), child.pid(), grandchild.c_str(),
              daemonPid.c_str());
  std::fflush(stdout);
  std::string command;
  while (std::getline(std::cin, command)) {
    if (command.rfind("exit ", 0) == 0)
      std::exit(std::atoi(command.c_str() + 5));
    if (command == "crash")
      std::abort();
  }
  return 0;
}
