// A PulseAudio daemon of the test's own: started in a private runtime folder with a null sink as
// the default output, reachable at Server(), stopped by its pid.
#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/TempFolder.h"

namespace testing_audio {

class PulseDaemon {
 public:
  PulseDaemon() = default;
  ~PulseDaemon() { Stop(); }

  // Starts the daemon; returns once it accepts clients (it daemonises after it is ready).
  bool Start(std::string* error);
  void Stop();

  // The value for PULSE_SERVER.
  std::string Server() const { return "unix:" + folder_.path() + "/native"; }

 private:
  testing_support::TempFolder folder_;
  pid_t pid_ = -1;
};

}  // namespace testing_audio
