// The signals that stop the demo (SIGINT, SIGTERM, SIGHUP), read from a signalfd. The constructor
// blocks them in the calling thread before anything else starts, so a stop that comes at any
// moment (while a child is being started, while a file is being read) waits in the kernel until
// the main loop reads it; nothing runs in a signal handler. A signal that was ignored when the
// demo started (nohup) stays ignored. Children get them back unblocked and
// at their default action (Supervisor does that when it starts them). SIGPIPE is ignored: a
// stand-in that has ended must not end the demo when it writes a command to it.
//
// Made once, by the main thread, before any other thread or child; used only by that thread.
#pragma once

#include <signal.h>

namespace demo {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  bool ok() const { return fd_ >= 0; }
  // The set the constructor blocked, for the children to unblock.
  const sigset_t& set() const { return set_; }

  // Waits up to timeoutMs (0: only looks) for a stop; the signal's number, or 0 when none came.
  // Once a signal has come, every later call returns it at once.
  int Wait(int timeoutMs);
  int received() const { return received_; }

 private:
  sigset_t set_;
  int fd_ = -1;
  int received_ = 0;
};

}  // namespace demo
