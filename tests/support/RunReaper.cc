#include "tests/support/RunReaper.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/support/ProcessThreads.h"
#include "tests/support/TempFolder.h"

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// While processes are left at the end, /proc is read again this often: a process that comes back
// to the reaper when its parent ends sends no signal.
constexpr int kRescanMs = 20;
// A process that outlasts SIGKILL this long (stuck in the kernel) is left; the folder still goes.
constexpr int kGiveUpMs = 30000;
constexpr int kFailedStatus = 1 << 8;  // a wait status: exit code 1

void Warn(const char* what) {
  std::fprintf(stderr, "warning: %s (%s): the programs and folders of this run are not reaped\n",
               what, std::strerror(errno));
}

// Reaps every child that has ended, keeping the tests' status. False once no child is left.
bool ReapEnded(pid_t tests, int* testsStatus, bool* testsEnded) {
  for (;;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid < 0)
      return errno != ECHILD;
    if (pid == 0)
      return true;
    if (pid == tests) {
      *testsStatus = status;
      *testsEnded = true;
    }
  }
}

// Reads the signals that came; true when one of them asks for the end.
bool TakeSignals(int signals) {
  bool stop = false;
  signalfd_siginfo info;
  while (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
    stop = stop || info.ssi_signo != SIGCHLD;
  return stop;
}

// The reaper, from the tests' start to the run's end; never returns.
[[noreturn]] void Reap(pid_t tests,
                       int signals,
                       int lifeline,
                       int report,
                       const std::string& folder) {
  int testsStatus = kFailedStatus;
  bool testsEnded = tests < 0;
  bool stop = false;
  while (!stop && !testsEnded) {
    pollfd fds[2] = {{signals, POLLIN, 0}, {lifeline, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR)
      break;
    stop = fds[1].revents != 0;  // the waiter has gone, or asks for the end
    stop = TakeSignals(signals) || stop;
    ReapEnded(tests, &testsStatus, &testsEnded);
  }

  // SIGTERM once to each process below, SIGKILL after the grace; again and again, as a process
  // whose parent ends comes back here.
  const auto start = Clock::now();
  std::set<pid_t> termed;
  while (ReapEnded(tests, &testsStatus, &testsEnded)) {
    const auto spent = Clock::now() - start;
    if (spent > std::chrono::milliseconds(kGiveUpMs))
      break;
    const bool late = spent >= std::chrono::milliseconds(kRunReaperGraceMs);
    for (const pid_t pid : LivingDescendants(getpid())) {
      if (late)
        kill(pid, SIGKILL);
      else if (termed.insert(pid).second)
        kill(pid, SIGTERM);
    }
    pollfd wait{signals, POLLIN, 0};
    poll(&wait, 1, kRescanMs);
    TakeSignals(signals);
  }
  RemoveTree(folder);
  // Nothing of the run holds the test program's output any longer once the waiter ends.
  close(STDOUT_FILENO);
  close(STDERR_FILENO);
  (void)!write(report, &testsStatus, sizeof testsStatus);
  _exit(0);
}

// Ends this process by `signal`, as the tests' process ended or as the waiter was asked to.
[[noreturn]] void EndBy(int signal) {
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);  // the tests' process dumped its core already, if it did
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigaction(signal, &byDefault, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  _exit(128 + signal);
}

// The waiter, from the reaper's start to the run's end; never returns. The stop signals are
// blocked here and read from a descriptor, so one that comes at any moment is seen (one that the
// test program was started to ignore never comes). The reaper is not its child: a descriptor of
// the process tells of its end (without one, the report does).
[[noreturn]] void Wait(pid_t reaper, int lifeline, int report, const sigset_t& stops) {
  const int signals = signalfd(-1, &stops, SFD_CLOEXEC);
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, reaper, 0));
  int stopSignal = 0;
  for (;;) {
    pollfd fds[2] = {{ended >= 0 ? ended : report, POLLIN, 0}, {signals, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR)
      break;
    if (fds[0].revents != 0)
      break;
    signalfd_siginfo info;
    if (fds[1].revents != 0 &&
        read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info) && stopSignal == 0) {
      stopSignal = static_cast<int>(info.ssi_signo);
      close(lifeline);  // the reaper ends the run
    }
  }
  int testsStatus = kFailedStatus;
  if (read(report, &testsStatus, sizeof testsStatus) != static_cast<ssize_t>(sizeof testsStatus)) {
    std::fprintf(stderr, "error: the run's reaper ended without the tests' status\n");
    testsStatus = kFailedStatus;
  }
  if (stopSignal != 0)
    EndBy(stopSignal);
  if (WIFSIGNALED(testsStatus))
    EndBy(WTERMSIG(testsStatus));
  _exit(WIFEXITED(testsStatus) ? WEXITSTATUS(testsStatus) : 1);
}

// Before main, in the process that was started. Returns only in the process that runs the tests.
__attribute__((constructor(101))) void StartRun() {
  const char* inherited = getenv(kRunFolderVariable);
  if (inherited != nullptr && *inherited != '\0')
    return;  // started by a test: inside that run already
  const char* tmp = getenv("TMPDIR");
  std::string name =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tolvane-run-XXXXXX";
  if (mkdtemp(name.data()) == nullptr) {
    Warn("no run folder");
    return;
  }
  const std::string folder = name;
  int lifeline[2];
  int report[2];
  if (pipe2(lifeline, O_CLOEXEC) != 0) {
    Warn("no pipe");
    rmdir(folder.c_str());
    return;
  }
  if (pipe2(report, O_CLOEXEC) != 0) {
    Warn("no pipe");
    close(lifeline[0]);
    close(lifeline[1]);
    rmdir(folder.c_str());
    return;
  }
  // The reaper takes these signals from its signal descriptor; blocked before the fork, so none
  // comes between.
  sigset_t stops;
  sigemptyset(&stops);
  for (const int signal : kStopSignals)
    sigaddset(&stops, signal);
  sigset_t taken = stops;
  sigaddset(&taken, SIGCHLD);
  sigset_t before;
  sigprocmask(SIG_BLOCK, &taken, &before);
  const std::string oldTmp = tmp != nullptr ? tmp : "";
  setenv(kRunFolderVariable, folder.c_str(), 1);
  setenv("TMPDIR", folder.c_str(), 1);

  // The reaper is started by a process that ends at once, so that it is not below the started
  // process: on a timeout CTest stops that process and kills every process below it, and the
  // reaper must outlive them to remove the folder.
  // The report's pipe first carries the reaper's pid, from that process, then the tests' status.
  const pid_t middle = fork();
  if (middle == 0) {
    const pid_t reaper = fork();
    if (reaper > 0)
      (void)!write(report[1], &reaper, sizeof reaper);
    if (reaper != 0)
      _exit(reaper > 0 ? 0 : 1);
  }
  int middleStatus = 0;
  if (middle > 0) {
    while (waitpid(middle, &middleStatus, 0) < 0 && errno == EINTR) {
    }
  }
  pid_t reaper = -1;
  if (middle > 0 && WIFEXITED(middleStatus) && WEXITSTATUS(middleStatus) == 0 &&
      read(report[0], &reaper, sizeof reaper) == static_cast<ssize_t>(sizeof reaper)) {
    close(lifeline[0]);
    close(report[1]);
    Wait(reaper, lifeline[1], report[0], stops);
  }
  if (middle != 0) {
    Warn("no fork");
    sigprocmask(SIG_SETMASK, &before, nullptr);
    unsetenv(kRunFolderVariable);
    if (tmp != nullptr)
      setenv("TMPDIR", oldTmp.c_str(), 1);
    else
      unsetenv("TMPDIR");
    for (const int fd : {lifeline[0], lifeline[1], report[0], report[1]})
      close(fd);
    rmdir(folder.c_str());
    return;
  }

  close(lifeline[1]);
  close(report[0]);
  // What loses its parent below here comes back here, never to init.
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  const int signals = signalfd(-1, &taken, SFD_CLOEXEC | SFD_NONBLOCK);
  const pid_t tests = signals >= 0 ? fork() : -1;
  if (tests == 0) {
    close(signals);
    close(lifeline[0]);
    close(report[1]);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return;
  }
  if (tests < 0)
    std::fprintf(stderr, "error: the tests could not be started (%s)\n", std::strerror(errno));
  setpgid(0, 0);  // after the fork: the tests stay in the group they were started in
  // The status goes to a waiter that may be gone; a warning to the terminal, outside its
  // foreground group, must not stop the reaper.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGTTOU, SIG_IGN);
  Reap(tests, signals, lifeline[0], report[1], folder);
}

}  // namespace
}  // namespace testing_support
