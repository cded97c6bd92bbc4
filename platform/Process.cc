/*
 * Starts programs with posix_spawn and tracks each one through a pidfd, which is used to send
 * signals, to poll for the end and to reap with waitid. A Process handle keeps the exit state in
 * its own fields: Wait marks the end, Reap records the code for a started child, and GetExitCode
 * calls Wait(0) first, so it reports a code without blocking. When a started child outlives its
 * handle, the destructor passes the pidfd to the Reaper. The Reaper is a single thread for the
 * whole process that waits for those programs and closes their pidfds.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>
#include <vector>

#include "platform/LastError.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

extern char** environ;

namespace platform {
namespace {

#ifndef P_PIDFD
// Defined only when the system headers lack it, so that waitid can take a pidfd.
constexpr idtype_t P_PIDFD = static_cast<idtype_t>(3);
#endif

constexpr uint32_t kErrorDirectory = 267;  // ERROR_DIRECTORY: the working folder is not one

// Goes through syscall directly; the result is -1 with errno set on failure.
int PidfdOpen(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int PidfdSendSignal(int pidfd, int sig) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// Reaps the programs whose handles were closed before they ended. One detached thread, started
// on first use, polls their pidfds; it lives as long as the process.
class Reaper {
 public:
  static Reaper& Instance() {
    static Reaper* reaper = new Reaper;  // never destroyed: the thread may run at exit
    return *reaper;
  }

  // The eventfd write wakes the thread from poll so that the new pidfd joins its watched set;
  // without it the pidfd would wait until some already watched program ended. The thread starts
  // only once, on the first adoption.
  void Adopt(int pidfd) EXCLUDES(lock_) {
    {
      MutexLock hold(&lock_);
      adopted_.push_back(pidfd);
      if (!started_) {
        started_ = true;
        std::thread([this] { Run(); }).detach();
      }
    }
    const uint64_t one = 1;
    (void)!write(wake_, &one, sizeof(one));
  }

 private:
  // The eventfd is non-blocking, so the single read in Run drains its whole counter and never
  // stalls.
  Reaper() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  void Run() EXCLUDES(lock_) {
    std::vector<int> watched;
    for (;;) {
      {
        MutexLock hold(&lock_);
        // Moves the adopted pidfds into a list that belongs to the thread, so the lock is held
        // only for the copy and never across poll.
        watched.insert(watched.end(), adopted_.begin(), adopted_.end());
        adopted_.clear();
      }
      std::vector<struct pollfd> fds;
      fds.push_back({wake_, POLLIN, 0});
      for (int fd : watched)
        fds.push_back({fd, POLLIN, 0});
      // Waits without a bound for a wake-up or an ended program; a failed poll, such as an
      // interrupted one, is simply retried.
      if (poll(fds.data(), fds.size(), -1) < 0)
        continue;
      // Draining the counter stops the eventfd from staying readable, which would otherwise make
      // every later poll return at once.
      if (fds[0].revents != 0) {
        uint64_t count;
        (void)!read(wake_, &count, sizeof(count));
      }
      std::vector<int> still;
      for (size_t i = 1; i < fds.size(); ++i) {
        siginfo_t info{};
        bool gone = false;
        if (fds[i].revents != 0) {
          const int rc = waitid(P_PIDFD, fds[i].fd, &info, WEXITED | WNOHANG);
          // A pidfd is finished when waitid reaped the program (si_pid set) or when ECHILD shows
          // it was reaped elsewhere; under WNOHANG a zero si_pid keeps it watched.
          gone = rc == 0 ? info.si_pid != 0 : errno == ECHILD;
        }
        if (gone) {
          close(fds[i].fd);  // reaped (or someone else did)
        } else {
          still.push_back(fds[i].fd);
        }
      }
      watched.swap(still);
    }
  }

  Mutex lock_;
  std::vector<int> adopted_ GUARDED_BY(lock_);
  bool started_ GUARDED_BY(lock_) = false;
  int wake_;
};

// Maps a posix_spawn error number to the Windows-style code reported by Start; for example, ENOENT
// gives kErrorFileNotFound, and any number not listed goes through ErrorFromErrno.
uint32_t SpawnError(int error) {
  switch (error) {
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    case ENOEXEC:
      return kErrorBadExeFormat;
    default:
      return ErrorFromErrno(error);
  }
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Spawn attributes: the child starts with no blocked signal and every signal at its default,
// whatever the starting thread had.
class SpawnSetup {
 public:
  // The file actions run in the order they are added: the dup2 calls onto 0 to 2 come before
  // closing from 3 upward. So a stdinFd of 5 is first copied to 0 and only then closed, and the
  // standard handles survive.
  explicit SpawnSetup(const ProcessStartInfo& info) {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (info.newSession)
      flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr_, flags);
    if (info.stdinFd >= 0)
      posix_spawn_file_actions_adddup2(&actions_, info.stdinFd, 0);
    if (info.stdoutFd >= 0)
      posix_spawn_file_actions_adddup2(&actions_, info.stdoutFd, 1);
    if (info.stderrFd >= 0)
      posix_spawn_file_actions_adddup2(&actions_, info.stderrFd, 2);
    // Nothing else is inherited, as when Windows starts a program without handle inheritance:
    // descriptors that some library opened without close-on-exec (sockets, pipes) must not keep
    // a port or a pipe open in the started program after this process ends.
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    if (!info.workingFolder.empty()) {
      posix_spawn_file_actions_addchdir_np(&actions_, info.workingFolder.c_str());
    }
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

// Returns a null-terminated pointer array into texts, as argv and envp require; texts must stay
// alive and unchanged until posix_spawn has returned.
std::vector<char*> PointersTo(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts)
    out.push_back(&t[0]);
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::unique_ptr<Process> Process::Start(const ProcessStartInfo& info) {
  if (info.program.empty()) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  // Checked before spawning, so a missing working folder reports 267 and not whatever the child's
  // chdir would fail with.
  if (!info.workingFolder.empty() && !IsFolder(info.workingFolder)) {
    SetLastError(kErrorDirectory);
    return nullptr;
  }
  // The program path doubles as argv[0].
  std::vector<std::string> args{info.program};
  args.insert(args.end(), info.arguments.begin(), info.arguments.end());
  std::vector<char*> argv = PointersTo(args);
  // Copied because PointersTo needs writable strings, while info is const.
  std::vector<std::string> env = info.environment;
  std::vector<char*> envp = PointersTo(env);

  SpawnSetup setup(info);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, info.program.c_str(), setup.actions(), setup.attr(), argv.data(),
                             info.replaceEnvironment ? envp.data() : environ);
  if (rc != 0) {
    SetLastError(SpawnError(rc));
    return nullptr;
  }
  // The child is not yet reaped, so its pid cannot be reused before the pidfd is opened.
  const int pidfd = PidfdOpen(pid);
  if (pidfd < 0) {
    // The error is taken first because kill and waitpid may change errno. The child is then killed
    // and reaped, so no untracked program or zombie is left.
    const uint32_t error = ErrorFromErrno(errno);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    SetLastError(error);
    return nullptr;
  }
  // Keeps the pidfd out of programs this process later execs.
  fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  return std::unique_ptr<Process>(new Process(pid, pidfd, true));
}

std::unique_ptr<Process> Process::Open(pid_t pid) {
  // A pid of zero or less is rejected without a syscall. The handle is marked as not a child, so
  // it never reaps.
  const int pidfd = pid > 0 ? PidfdOpen(pid) : -1;
  if (pidfd < 0) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  return std::unique_ptr<Process>(new Process(pid, pidfd, false));
}

Process::~Process() {
  // A child still running after a non-blocking reap is handed to the Reaper, which then owns the
  // pidfd; the early return keeps this handle from closing it too.
  if (child_ && exitCode_ == kStillActive && !Reap(false)) {
    Reaper::Instance().Adopt(pidfd_);  // it closes the pidfd once the program is reaped
    return;
  }
  close(pidfd_);
}

bool Process::Terminate(uint32_t exitCode) {
  if (ended_)
    return true;
  // ESRCH means the process is already gone, and that still counts as success.
  if (PidfdSendSignal(pidfd_, SIGKILL) != 0 && errno != ESRCH) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  // Only the first Terminate sets the code, so a later call cannot change what GetExitCode
  // reports.
  if (!terminated_) {
    terminated_ = true;
    terminateCode_ = exitCode;
  }
  return true;
}

uint32_t Process::Wait(uint32_t timeoutMs) {
  if (ended_)
    return kWaitObject0;
  using Clock = std::chrono::steady_clock;
  const bool bounded = timeoutMs != kInfinite;
  // For example, a 10 ms timeout with 3.4 ms spent leaves ceil(6.6) = 7 ms for poll, clamped to
  // the range 0 to INT_MAX. Wait(0) polls once with 0 ms and returns kWaitTimeout when the process
  // is still running.
  const auto deadline = Clock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
  for (;;) {
    int wait = -1;
    if (bounded) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(left, INT_MAX)));
    }
    struct pollfd fd {
      pidfd_, POLLIN, 0
    };
    // A pidfd becomes readable once the process has ended.
    const int rc = poll(&fd, 1, wait);
    if (rc > 0)
      break;
    if (rc < 0 && errno != EINTR) {
      SetLastError(ErrorFromErrno(errno));
      return kWaitFailed;
    }
    // A timeout is reported only after the deadline has passed; any other return loops with the
    // time that is left.
    if (rc == 0 && bounded && Clock::now() >= deadline)
      return kWaitTimeout;
  }
  ended_ = true;
  // Reaping here clears the zombie and records exitCode_; an opened process is not this one's
  // child and cannot be waited for.
  if (child_)
    Reap(true);
  return kWaitObject0;
}

bool Process::GetExitCode(uint32_t* code) {
  // A zero-timeout Wait, so GetExitCode never blocks.
  if (!ended_)
    Wait(0);
  // Linux tells the exit status of another's child to nobody but its parent: a process this
  // handle ended reports the code given to Terminate, as on Windows, any other one 0.
  if (ended_ && !child_)
    exitCode_ = terminated_ ? terminateCode_ : 0;
  *code = exitCode_;
  return true;
}

bool Process::Reap(bool block) {
  siginfo_t info{};
  int rc;
  do {
    rc = waitid(P_PIDFD, pidfd_, &info, WEXITED | (block ? 0 : WNOHANG));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == ECHILD)
      exitCode_ = 0;  // reaped elsewhere: the status is gone
    return errno == ECHILD;
  }
  if (info.si_pid == 0)
    return false;  // still running
  ended_ = true;
  // A normal exit gives its status. A SIGKILL after Terminate gives the Terminate code. Any other
  // signal gives 128 plus the signal, so SIGTERM (15) gives 143 and an unrequested SIGKILL (9)
  // gives 137.
  if (info.si_code == CLD_EXITED) {
    exitCode_ = static_cast<uint32_t>(info.si_status);
  } else if (terminated_ && info.si_status == SIGKILL) {
    exitCode_ = terminateCode_;
  } else {
    exitCode_ = 128u + static_cast<uint32_t>(info.si_status);
  }
  return true;
}

}  // namespace platform
