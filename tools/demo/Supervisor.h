// Starts the demo's programs and ends them, whatever happens. Each child runs in a process group
// of its own (so a group signal reaches what it starts, such as the launcher's server and
// Chromium's helpers), with the stop signals unblocked and at their default action, and dies with
// the demo even when the demo is killed outright (parent-death signal). The demo is the
// subreaper of everything below it: a process whose parent ended comes back to it, so StopAll
// also finds what left its group, and reaps it.
//
// Owned and used by the demo's one thread. Children are started with fork and exec, which is safe
// because nothing else runs in this process.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace demo {

class Supervisor {
 public:
  // `blocked` is the set the demo blocks (StopSignals::set()); children unblock it.
  explicit Supervisor(const sigset_t& blocked);
  // StopAll.
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // Starts argv[0] (looked up in PATH) with the demo's environment. Its standard input is
  // `input` (a descriptor the child gets as fd 0; -1: /dev/null), its output and errors go to
  // the files `out` and `err` (made anew; "" for /dev/null). The child's pid, which is also its
  // group's id, or -1 with *why set.
  pid_t Start(const std::vector<std::string>& argv,
              int input,
              const std::string& out,
              const std::string& err,
              std::string* why);

  // Reaps whatever has ended. True while the child `pid` has not ended.
  bool Running(pid_t pid);
  // The ended child's status as the shell shows it (code, or 128 + signal); -1 while it runs.
  int ExitCode(pid_t pid);

  // Ends one child's group: SIGTERM, then SIGKILL after graceMs; reaps the child.
  void StopGroup(pid_t pid, int graceMs);
  // Ends every group it started (newest first) and every process left to the demo: SIGTERM,
  // then SIGKILL to all that remain after graceMs; returns once nothing below the demo is left.
  void StopAll(int graceMs);

  // The living children of `parent` by /proc (for the demo: those it started and those that
  // came back to it).
  static std::vector<pid_t> ChildrenOf(pid_t parent);

 private:
  void ReapAll();
  bool AnythingLeft();

  sigset_t blocked_;
  std::vector<pid_t> groups_;       // started, in order
  std::map<pid_t, int> exitCodes_;  // children that ended
};

}  // namespace demo
