#include "tools/demo/StopSignals.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace demo {

StopSignals::StopSignals() {
  sigemptyset(&set_);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored on entry (nohup's SIGHUP, SIGINT of a shell's background command) stays
    // ignored, as a shell keeps it.
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
      sigaddset(&set_, sig);
  }
  signal(SIGPIPE, SIG_IGN);
  if (sigprocmask(SIG_BLOCK, &set_, nullptr) == 0)
    fd_ = signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
}

StopSignals::~StopSignals() {
  if (fd_ >= 0)
    close(fd_);
}

int StopSignals::Wait(int timeoutMs) {
  if (received_ != 0 || fd_ < 0)
    return received_;
  pollfd entry{fd_, POLLIN, 0};
  int ready;
  do {
    ready = poll(&entry, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0)
    return 0;
  signalfd_siginfo info{};
  if (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
    received_ = static_cast<int>(info.ssi_signo);
  return received_;
}

}  // namespace demo
