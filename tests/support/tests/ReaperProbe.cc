// A test program in miniature for the test of RunReaper (it links the reaper as every test program
// does): it starts a child program the way the helpers do (LineProgram: a group of its own), which
// starts a grandchild and a daemon that forks twice and so leaves its parent; it makes a temporary
// folder and has the child write into the run's folder from another current folder. With
// --stubborn the daemon ignores SIGTERM. It prints "run <run folder>", "folder <temporary
// folder>", "ignored <signals>" and "blocked <signals>" (of SIGHUP, SIGINT, SIGQUIT, SIGTERM and
// SIGCHLD, as its tests' process has them) and "pids <tests> <reaper> <child> <grandchild>
// <daemon>", then takes commands on its input: "exit <n>" ends it with code n and leaves
// everything it started (exit skips main's destructors), "crash" aborts it.
// With REAPER_PROBE_HOLD=middle in its environment, the process that starts the reaper stops
// itself (SIGSTOP) right after its fork, once it has printed "held <pid>": the test holds it off
// the CPU until the run has ended.
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "tests/support/LineProgram.h"
#include "tests/support/TempFolder.h"

namespace {

// How many forks deep this process is below the started one.
int forkDepth = 0;

// The names of the signals the process ignores, or holds blocked.
std::string SignalNames(bool blocked) {
  const std::pair<int, const char*> signals[] = {
      {SIGHUP, "HUP"}, {SIGINT, "INT"}, {SIGQUIT, "QUIT"}, {SIGTERM, "TERM"}, {SIGCHLD, "CHLD"}};
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  std::string names;
  for (const auto& [signal, name] : signals) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    if (blocked ? sigismember(&mask, signal) == 1 : action.sa_handler == SIG_IGN)
      names += std::string(names.empty() ? "" : " ") + name;
  }
  return names;
}

}  // namespace

// Every fork of this program, the reaper's own among them, comes here first.
extern "C" pid_t fork() {
  using Fork = pid_t (*)();
  static const Fork realFork = reinterpret_cast<Fork>(dlsym(RTLD_NEXT, "fork"));
  const pid_t pid = realFork();
  if (pid == 0) {
    ++forkDepth;
  } else if (pid > 0 && forkDepth == 1) {
    const char* hold = getenv("REAPER_PROBE_HOLD");
    if (hold != nullptr && std::strcmp(hold, "middle") == 0) {
      const std::string held = "held " + std::to_string(getpid()) + "\n";
      (void)!write(STDOUT_FILENO, held.data(), held.size());
      raise(SIGSTOP);
    }
  }
  return pid;
}

int main(int argc, char** argv) {
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);  // its crash leaves no core file behind
  const bool stubborn = argc > 1 && std::strcmp(argv[1], "--stubborn") == 0;
  const std::string daemon =
      stubborn ? "(trap '' TERM; sleep 600 & echo daemon $!)" : "(sleep 600 & echo daemon $!)";
  const std::string script =
      "cd / && echo here > \"$TMPDIR/from-child\"; sleep 600 & echo grandchild $!; " + daemon +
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
  std::printf("run %s\nfolder %s\nignored %s\nblocked %s\npids %d %d %d %s %s\n",
              testing_support::RunFolder().c_str(), folder.path().c_str(),
              SignalNames(false).c_str(), SignalNames(true).c_str(), getpid(), getppid(),
              child.pid(), grandchild.c_str(), daemonPid.c_str());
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
