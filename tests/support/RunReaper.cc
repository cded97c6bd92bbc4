#include "tests/support/RunReaper.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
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
// The reaper's first record on the report: it has started (with a descriptor of itself attached).
constexpr char kStarted = 's';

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

// The reaper's first record: a descriptor of its own process rides along, so the waiter knows the
// reaper's end without a pid that may name another process by then. False when the waiter is gone.
bool SendStarted(int report) {
  const int self = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
  char tag = kStarted;
  iovec data{&tag, sizeof tag};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof self)] = {};
  if (self >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* attached = CMSG_FIRSTHDR(&message);
    attached->cmsg_level = SOL_SOCKET;
    attached->cmsg_type = SCM_RIGHTS;
    attached->cmsg_len = CMSG_LEN(sizeof self);
    std::memcpy(CMSG_DATA(attached), &self, sizeof self);
  }
  const bool sent = sendmsg(report, &message, MSG_NOSIGNAL) == 1;
  if (self >= 0)
    close(self);
  return sent;
}

// The waiter's side of SendStarted: false when no reaper started. *reaper is the reaper's
// descriptor, or -1 when the kernel gives none (the report's end then tells of the reaper's end).
bool ReceiveStarted(int report, int* reaper) {
  *reaper = -1;
  char tag = 0;
  iovec data{&tag, sizeof tag};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t received;
  do {
    received = recvmsg(report, &message, MSG_CMSG_CLOEXEC);
  } while (received < 0 && errno == EINTR);
  for (cmsghdr* attached = CMSG_FIRSTHDR(&message); received == 1 && attached != nullptr;
       attached = CMSG_NXTHDR(&message, attached)) {
    if (attached->cmsg_level == SOL_SOCKET && attached->cmsg_type == SCM_RIGHTS)
      std::memcpy(reaper, CMSG_DATA(attached), sizeof *reaper);
  }
  return received == 1 && tag == kStarted;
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
  (void)!send(report, &testsStatus, sizeof testsStatus, MSG_NOSIGNAL);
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

// The waiter, from the reaper's start to the run's end; never returns. The stop signals it takes
// are blocked here and read from a descriptor, so one that comes at any moment is seen; those the
// test program was started to ignore or to hold blocked are not among them, and stay as they were.
// `reaper` is a descriptor of the reaper's process (which is not the waiter's child), or -1: then
// the report's end tells of the reaper's.
[[noreturn]] void Wait(int reaper, int lifeline, int report, const sigset_t& stops) {
  const int signals = signalfd(-1, &stops, SFD_CLOEXEC);
  int stopSignal = 0;
  for (;;) {
    pollfd fds[2] = {{reaper >= 0 ? reaper : report, POLLIN, 0}, {signals, POLLIN, 0}};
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
  if (recv(report, &testsStatus, sizeof testsStatus, 0) !=
      static_cast<ssize_t>(sizeof testsStatus)) {
    std::fprintf(stderr, "error: the run's reaper ended without the tests' status\n");
    testsStatus = kFailedStatus;
  }
  if (stopSignal != 0)
    EndBy(stopSignal);
  if (WIFSIGNALED(testsStatus))
    EndBy(WTERMSIG(testsStatus));
  _exit(WIFEXITED(testsStatus) ? WEXITSTATUS(testsStatus) : 1);
}

// The stop signals the run takes: those the test program was started neither ignoring nor holding
// blocked (`before`, the mask it started with). A shell starts a background job with SIGINT and
// SIGQUIT ignored, nohup starts a program with SIGHUP ignored: such a signal must not end the run.
sigset_t TakenStops(const sigset_t& before) {
  sigset_t stops;
  sigemptyset(&stops);
  for (const int signal : kStopSignals) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    if (action.sa_handler != SIG_IGN && !sigismember(&before, signal))
      sigaddset(&stops, signal);
  }
  return stops;
}

// The run's folder in $TMPDIR (or /tmp), always an absolute path: the tests change folders.
std::string MakeRunFolder() {
  const char* tmp = getenv("TMPDIR");
  std::string parent = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  if (parent[0] != '/') {
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) == nullptr)
      return std::string();
    parent = std::string(here) + "/" + parent;
  }
  std::string name = parent + "/tolvane-run-XXXXXX";
  return mkdtemp(name.data()) != nullptr ? name : std::string();
}

// Before main, in the process that was started. Returns only in the process that runs the tests.
__attribute__((constructor(101))) void StartRun() {
  const char* inherited = getenv(kRunFolderVariable);
  if (inherited != nullptr && *inherited != '\0')
    return;  // started by a test: inside that run already
  const std::string folder = MakeRunFolder();
  if (folder.empty()) {
    Warn("no run folder");
    return;
  }
  int lifeline[2];
  int report[2];
  if (pipe2(lifeline, O_CLOEXEC) != 0) {
    Warn("no pipe");
    rmdir(folder.c_str());
    return;
  }
  // Records, each read whole: the reaper's start, then the tests' wait status. The reaper alone
  // writes on it, so they come in that order however the processes are scheduled.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, report) != 0) {
    Warn("no socket pair");
    close(lifeline[0]);
    close(lifeline[1]);
    rmdir(folder.c_str());
    return;
  }
  // The reaper takes these signals from its signal descriptor; blocked before the fork, so none
  // comes between.
  sigset_t before;
  sigprocmask(SIG_BLOCK, nullptr, &before);
  const sigset_t stops = TakenStops(before);
  sigset_t taken = stops;
  sigaddset(&taken, SIGCHLD);
  sigprocmask(SIG_BLOCK, &taken, nullptr);
  // A program started with SIGCHLD ignored has its children reaped by the kernel, unseen: the
  // waiter and the reaper wait for theirs, and the tests get the ignoring back.
  struct sigaction childAction {};
  sigaction(SIGCHLD, nullptr, &childAction);
  const bool childIgnored = childAction.sa_handler == SIG_IGN;
  if (childIgnored)
    signal(SIGCHLD, SIG_DFL);
  const char* tmp = getenv("TMPDIR");
  const std::string oldTmp = tmp != nullptr ? tmp : "";
  const bool hadTmp = tmp != nullptr;
  // Unset first: setenv replaces only the first of names an environment holds twice, and a
  // program the tests start may read the other.
  unsetenv(kRunFolderVariable);
  unsetenv("TMPDIR");
  setenv(kRunFolderVariable, folder.c_str(), 1);
  setenv("TMPDIR", folder.c_str(), 1);

  // The reaper is started by a process that ends at once, so that it is not below the started
  // process: on a timeout CTest stops that process and kills every process below it, and the
  // reaper must outlive them to remove the folder.
  const pid_t middle = fork();
  if (middle == 0) {
    const pid_t reaper = fork();
    if (reaper != 0)
      _exit(reaper > 0 ? 0 : 1);
  }
  if (middle != 0) {
    close(lifeline[0]);
    close(report[1]);
    int middleStatus = 0;
    if (middle > 0) {
      while (waitpid(middle, &middleStatus, 0) < 0 && errno == EINTR) {
      }
    }
    int reaper = -1;
    if (middle > 0 && WIFEXITED(middleStatus) && WEXITSTATUS(middleStatus) == 0 &&
        ReceiveStarted(report[0], &reaper)) {
      Wait(reaper, lifeline[1], report[0], stops);
    }
    Warn("no fork");
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (childIgnored)
      signal(SIGCHLD, SIG_IGN);
    unsetenv(kRunFolderVariable);
    if (hadTmp)
      setenv("TMPDIR", oldTmp.c_str(), 1);
    else
      unsetenv("TMPDIR");
    close(lifeline[1]);
    close(report[0]);
    rmdir(folder.c_str());
    return;
  }

  close(lifeline[1]);
  close(report[0]);
  if (!SendStarted(report[1])) {
    RemoveTree(folder);
    _exit(1);  // the waiter has gone
  }
  // What loses its parent below here comes back here, never to init.
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  const int signals = signalfd(-1, &taken, SFD_CLOEXEC | SFD_NONBLOCK);
  const pid_t tests = signals >= 0 ? fork() : -1;
  if (tests == 0) {
    close(signals);
    close(lifeline[0]);
    close(report[1]);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (childIgnored)
      signal(SIGCHLD, SIG_IGN);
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
