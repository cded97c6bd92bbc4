// The real server serving client after client: the stand-in launcher starts TolvaneServer.exe
// from an install folder of its own, the stand-in agent relays for each PageClient, the stand-in
// telemetry service and a PulseAudio daemon of its own stand by. No display: the video stand-in
// sends its moving test pattern. The server keeps its default STUN server, a host name. Runs inside
// the caller's private network namespace (the fixed ports 9002 and 18307 must be free).
//
// Threads: one owner thread calls everything.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "modules/audio/tests/PulseDaemon.h"
#include "tests/support/LineProgram.h"
#include "tests/support/ScopedEnvironmentVariable.h"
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
    kPcDisconnect,  // once media flows the agent sends "PC_disconnect" and its peer closes,
                    // before ICE can tell: the signalling library's fall-back close ends the
                    // client
  };
  // The name of an ending ("before-answer", "after-answer", "leaves", "killed", "lost",
  // "pc-disconnect"), and back; false for a name that is none of them.
  static const char* EndingName(Ending ending);
  static bool ParseEnding(const std::string& name, Ending* ending);

  // What the server process holds.
  struct Usage {
    long rssKb = 0;
    int fds = 0;  // all descriptors, and by kind:
    int eventfds = 0;
    int sockets = 0;
    int pipes = 0;
    int otherFds = 0;
    int threads = 0;
    // Of those, the threads only a live peer runs (webrtcbin's, RTCP's): a peer kept alive
    // shows here even while GStreamer's pool threads, which come and go, hide it in the count
    // above.
    int peerThreads = 0;
    // The SCTP stack's timer threads: one from the first peer on, held up for the life of the
    // process whatever the peers' data channels do (rtc/gst/SctpStackHold.h).
    int sctpTimers = 0;
  };
  // "12 MB, 40 fds (eventfd 3, socket 20, pipe 6, other 11), 30 threads (9 a peer's, 1 SCTP
  // timer)"
  static std::string Show(const Usage& usage);
  // Every count of `now` is within `spare` of `base` (RSS within spareRssKb), with one SCTP timer
  // thread.
  static bool Within(const Usage& now, const Usage& base, int spare, long spareRssKb);

  // The server's ICE liveness watchdog reports a silent peer after this long.
  static constexpr int kLivenessMs = 5000;

  // The mix of a run, by client number i (from 1): most leave once media flows, one in five
  // before the session is up (half of those before answering), one in ten vanishes, one in ten
  // ends with "PC_disconnect", and with `lost` every fiftieth is left to the server's watchdog.
  static Ending MixedEnding(int i, bool lost);

  ChurnSession();
  ~ChurnSession();

  // Starts everything and waits until the server is up and has its key; false with the reason.
  // serverConfig: lines added to the [config] section of the server's Server.ini.
  bool Start(std::string* error, const std::string& serverConfig = "");
  // One client from its connect to its end; false with the reason.
  bool RunClient(Ending ending, std::string* error);
  // The same with headless Chromium on the agent's client page (a browser of its own for each
  // client), which hides its addresses behind mDNS names (the page's ?mdns=1). Endings:
  // kAfterAnswer (the browser is killed once its answer is relayed), kLeaves (the page closes its
  // peer connection and its WebSocket), kKilled (the browser is killed) and kPcDisconnect (the page
  // closes its peer connection as the agent sends "PC_disconnect"); the others have no browser form
  // (false). whileUp, when given, runs once media flows, before the client ends (kLeaves,
  // kKilled, kPcDisconnect); false from it ends the run, with its reason.
  using Check = std::function<bool(std::string* error)>;
  bool RunBrowserClient(Ending ending, std::string* error, const Check& whileUp = nullptr);
  // Waits until the server's log has told of `count` stopped peers in all and no thread of a
  // peer is left; false with the reason after timeoutMs.
  bool WaitForStoppedPeers(int count, int timeoutMs, std::string* error);
  // Waits until the server has printed a line holding `text`, from its line number `from` on;
  // false with the reason after timeoutMs.
  bool WaitForServer(const std::string& text, size_t from, int timeoutMs, std::string* error);
  // The lines the server has printed (its standard output and error), from its line `from` on.
  std::vector<std::string> ServerLines(size_t from = 0) const;
  // Hands a line to the agent's command input ("send <json>" sends it to the server); false with
  // the reason.
  bool AgentCommand(const std::string& line, std::string* error);
  // How many lines the server has printed so far: the `from` of a wait for what it says next.
  size_t ServerLineCount() const;
  // What the server holds now; false when it cannot be read (the server is gone).
  bool Sample(Usage* usage) const;
  pid_t serverPid() const { return server_; }
  // The last lines of the agent, the launcher and the server, for a failure's message.
  std::string Dump() const;
  // Keeps the install folder after a failure, with everything the agent, the launcher and the
  // server printed (agent.out, server.out) and the folder's name on standard error.
  void KeepFolder();

 private:
  bool WaitForAgent(const std::string& text, size_t from, int timeoutMs, std::string* error);
  // The agent has passed a candidate named "<uuid>.local" on to the server since its line
  // `from`: the client hid its addresses as a browser on a real network does.
  bool SentMdnsCandidates(size_t from, std::string* error);

  testing_support::TempFolder folder_{"e2e-churn-"};
  // Names the install folder's machine from Start on.
  std::optional<testing_support::ScopedEnvironmentVariable> machine_;
  std::string bin_;
  testing_audio::PulseDaemon pulse_;
  testing_support::LineProgram telemetry_;
  testing_support::LineProgram agent_;
  testing_support::LineProgram launcher_;
  pid_t server_ = -1;
};

}  // namespace e2e
