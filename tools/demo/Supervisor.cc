/*
 * Starts the demo's programs, each in a process group of its own, records how they end, and stops
 * them together with whatever is left below the demo. Start forks and execs, and a close-on-exec
 * pipe carries back the errno of a failed exec; each group it makes is kept in groups_. ReapAll
 * moves every ended child into exitCodes_, and Running, ExitCode and AnythingLeft reap before they
 * read it. StopGroup ends one group. StopAll signals the groups newest first, then every direct
 * child found through /proc, and keeps killing until nothing is left.
 */
#include "tools/demo/Supervisor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/demo/MonotonicClock.h"

namespace demo {

namespace {

void SleepMs(int ms) {
  // Splits ms into seconds and nanoseconds: 1500 gives {1, 500000000}. nanosleep writes the time
  // left back into pause, so an interrupted sleep resumes for the remainder only.
  timespec pause{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

int OpenOutput(const std::string& path) {
  if (path.empty())
    return open("/dev/null", O_WRONLY | O_CLOEXEC);
  return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

// The parent pid in /proc/<pid>/stat (the field after the command's closing parenthesis).
pid_t ParentOf(const char* pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
  FILE* file = std::fopen(path, "re");
  if (!file)
    return -1;
  char text[512];
  size_t size = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[size] = '\0';
  // The command name may itself hold spaces or parentheses, so the last ')' marks its end; the
  // state letter and then the parent pid follow it.
  const char* close = std::strrchr(text, ')');
  char state;
  int parent;
  if (!close || std::sscanf(close + 1, " %c %d", &state, &parent) != 2)
    return -1;
  return parent;
}

}  // namespace

Supervisor::Supervisor(const sigset_t& blocked) : blocked_(blocked) {
  // What loses its parent below the demo comes back to it, never to init.
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
}

Supervisor::~Supervisor() {
  StopAll(2000);
}

pid_t Supervisor::Start(const std::vector<std::string>& argv,
                        int input,
                        const std::string& out,
                        const std::string& err,
                        std::string* why) {
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const int in = input >= 0 ? input : open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int outFd = OpenOutput(out);
  const int errFd = OpenOutput(err);
  // The child reports a failed exec through this pipe (closed on a successful exec).
  int report[2] = {-1, -1};
  pid_t pid = -1;
  if (in >= 0 && outFd >= 0 && errFd >= 0 && pipe2(report, O_CLOEXEC) == 0) {
    // Taken before fork so the child can tell whether the demo died before PR_SET_PDEATHSIG took
    // hold; then getppid differs and the child exits at once.
    const pid_t parent = getpid();
    pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
      if (getppid() != parent)
        _exit(127);
      dup2(in, 0);
      dup2(outFd, 1);
      dup2(errFd, 2);
      // The child inherits the demo's blocked mask and its ignored SIGPIPE, and ignored
      // dispositions survive exec, so both are reset for the program.
      for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        signal(sig, SIG_DFL);
      sigprocmask(SIG_UNBLOCK, &blocked_, nullptr);
      // On success exec closes report[1] (O_CLOEXEC), and the parent's read sees end of file.
      execvp(args[0], args.data());
      const int error = errno;
      (void)!write(report[1], &error, sizeof error);
      _exit(127);
    }
    if (pid > 0)
      setpgid(pid, pid);  // also here, so a signal to the group cannot come before the child's own
  }
  // Saved before the closes below can change errno; it explains a failed open, pipe2 or fork.
  const int forkError = errno;
  if (input < 0 && in >= 0)
    close(in);
  if (outFd >= 0)
    close(outFd);
  if (errFd >= 0)
    close(errFd);
  // The parent's own write end must be closed, or its read below would never see end of file.
  if (report[1] >= 0)
    close(report[1]);
  if (pid < 0) {
    if (report[0] >= 0)
      close(report[0]);
    *why = std::string("cannot start ") + argv[0] + ": " + std::strerror(forkError);
    return -1;
  }
  // Recorded even when exec fails, so StopAll still covers the group.
  groups_.push_back(pid);
  int error = 0;
  ssize_t got;
  do {
    got = read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  // A whole int means exec failed; zero bytes means it succeeded.
  if (got == static_cast<ssize_t>(sizeof error)) {
    *why = "cannot start " + argv[0] + ": " + std::strerror(error);
    StopGroup(pid, 0);
    return -1;
  }
  return pid;
}

void Supervisor::ReapAll() {
  for (;;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid <= 0)
      return;
    // In shell terms: exit 3 gives 3, and death by SIGKILL (9) gives 137.
    exitCodes_[pid] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
}

bool Supervisor::Running(pid_t pid) {
  ReapAll();
  return pid > 0 && exitCodes_.count(pid) == 0;
}

int Supervisor::ExitCode(pid_t pid) {
  ReapAll();
  auto it = exitCodes_.find(pid);
  return it == exitCodes_.end() ? -1 : it->second;
}

void Supervisor::StopGroup(pid_t pid, int graceMs) {
  if (pid <= 0)
    return;
  kill(-pid, SIGTERM);
  const int64_t deadline = MonotonicMs() + graceMs;
  // Polls every 20 ms until the child is reaped or graceMs has passed; SIGKILL then goes to the
  // group either way, for whatever remains in it.
  while (Running(pid) && MonotonicMs() < deadline)
    SleepMs(20);
  kill(-pid, SIGKILL);
  // A failing kill(pid, 0) means the pid no longer exists, which also ends the wait.
  while (Running(pid) && kill(pid, 0) == 0)
    SleepMs(5);
}

std::vector<pid_t> Supervisor::ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  DIR* proc = opendir("/proc");
  if (!proc)
    return children;
  while (dirent* entry = readdir(proc)) {
    // Only entries whose names start with 1 to 9 are pids; names such as self are skipped.
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
      continue;
    if (ParentOf(entry->d_name) == parent)
      children.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
  }
  closedir(proc);
  return children;
}

bool Supervisor::AnythingLeft() {
  ReapAll();
  for (pid_t group : groups_) {
    // Signal 0 to a negative id only checks whether any process is still in that group.
    if (kill(-group, 0) == 0)
      return true;
  }
  // Also counts processes handed to the demo as subreaper after their parent ended.
  return !ChildrenOf(getpid()).empty();
}

void Supervisor::StopAll(int graceMs) {
  for (auto it = groups_.rbegin(); it != groups_.rend(); ++it)
    kill(-*it, SIGTERM);
  for (pid_t child : ChildrenOf(getpid()))
    kill(child, SIGTERM);
  const int64_t deadline = MonotonicMs() + graceMs;
  while (AnythingLeft() && MonotonicMs() < deadline)
    SleepMs(20);
  // What is left is killed, and what its end hands back to the demo is killed in turn. A
  // process stuck in the kernel may outlast SIGKILL for a while; the demo waits 10 s for it.
  const int64_t killDeadline = MonotonicMs() + 10000;
  // Each round signals again, because a process that dies may hand its own children to the demo as
  // new direct children.
  while (AnythingLeft() && MonotonicMs() < killDeadline) {
    for (pid_t group : groups_)
      kill(-group, SIGKILL);
    for (pid_t child : ChildrenOf(getpid()))
      kill(child, SIGKILL);
    SleepMs(10);
  }
  groups_.clear();
}

}  // namespace demo
