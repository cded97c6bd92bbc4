// The real server serving client after client: the stand-in launcher starts TolvaneServer.exe
// from an install folder of its own, the stand-in agent relays for each PageClient, the stand-in
// telemetry service and a PulseAudio daemon of its own stand by. No display: the video stand-in
// sends its moving test pattern. Runs inside the caller's private network namespace (the fixed
// ports 9002 and 18307 must be free).
//
// Threads: one owner thread calls everything.
#pragma once

#include <sys/types.h>

#include <string>

#include "modules/audio/tests/PulseDaemon.h"
#include "tests/support/LineProgram.h"
#include "tests/support/TempFolder.h"

namespace e2e {

class ChurnSession {
 public:
  // How a client ends.
  enum class Ending {
    kBeforeAnswer,  // leaves as the offer arrives, before answering it
    kAfterAnswer,   // leaves right after answering, before ICE and DTLS are through
    kLeaves,        // leaves once media flows, with a close frame
    kKilled,        // vanishes once media flows: no goodbye on either connection
    kLost,          // its media vanishes, its WebSocket stays until the server's watchdog
                    // has reported the peer gone
  };

  // What the server process holds.
  struct Usage {
    long rssKb = 0;
    int fds = 0;
    int threads = 0;
  };

  // The server's ICE liveness watchdog reports a silent peer after this long.
  static constexpr int kLivenessMs = 5000;

  // The mix of a run, by client number i (from 1): most leave once media flows, one in five
  // before the session is up (half of those before answering), one in ten vanishes, and with
  // `lost` every fiftieth is left to the server's watchdog.
  static Ending MixedEnding(int i, bool lost);

  ChurnSession();
  ~ChurnSession();

  // Starts everything and waits until the server is up and has its key; false with the reason.
  bool Start(std::string* error);
  // One client from its connect to its end; false with the reason.
  bool RunClient(Ending ending, std::string* error);
  // Waits until the server's log has told of `count` stopped peers in all; false with the reason
  // after timeoutMs.
  bool WaitForStoppedPeers(int count, int timeoutMs, std::string* error);
  // What the server holds now; false when it cannot be read (the server is gone).
  bool Sample(Usage* usage) const;
  pid_t serverPid() const { return server_; }
  // The last lines of the agent, the launcher and the server, for a failure's message.
  std::string Dump() const;
  // Keeps the install folder (with the server's log) after a failure.
  void KeepFolder() { folder_.Keep(); }

 private:
  bool WaitForAgent(const std::string& text, size_t from, int timeoutMs, std::string* error);

  testing_support::TempFolder folder_{"e2e-churn-"};
  std::string bin_;
  testing_audio::PulseDaemon pulse_;
  testing_support::LineProgram telemetry_;
  testing_support::LineProgram agent_;
  testing_support::LineProgram launcher_;
  pid_t server_ = -1;
};

}  // namespace e2e
