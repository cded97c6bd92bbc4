// What the stand-in agent's output lines tell the demo: that it listens, that the server reached
// it, which browser pages are open, the last figures a page reported, the pages' snapshots and
// the server's session ends. Lines that are not understood (or whose JSON is broken) are passed
// over.
//
// Owned and used by the demo's one thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace demo {

// The figures of one "stats" message of the client page (0 or "" where it has none).
struct PageStats {
  int64_t framesDecoded = 0;
  int frameWidth = 0;
  int frameHeight = 0;
  double framesPerSecond = 0;  // the browser's own figure
  double atMs = 0;             // the page's clock when it took these figures (0: not sent)
  int64_t videoBytes = 0;
  int rttMs = -1;  // -1: not known yet
  int64_t audioPackets = 0;
  int64_t dcIn = 0;
  int64_t dcOut = 0;
  bool dcOpen = false;
  std::string iceState;
};

class AgentEvents {
 public:
  // One line of the agent's output, without its line break.
  void Feed(const std::string& line);

  bool listening() const { return listening_; }
  // The agent has acknowledged a session key of the server: the server is up and signed in.
  bool serverReached() const { return serverReached_; }
  int openPages() const { return static_cast<int>(openPages_.size()); }
  int pagesSeen() const { return pagesSeen_; }
  bool haveStats() const { return haveStats_; }
  const PageStats& stats() const { return stats_; }
  // The server has said a client session ended (its "ice_close"), how many times.
  int sessionEnds() const { return sessionEnds_; }
  int snapshots() const { return snapshots_; }
  // The base64 PNG of the last snapshot that carried one ("" if none).
  const std::string& snapshotPng() const { return snapshotPng_; }

 private:
  void FeedPage(const std::string& json);

  bool listening_ = false;
  bool serverReached_ = false;
  std::set<int> openPages_;
  int pagesSeen_ = 0;
  bool haveStats_ = false;
  PageStats stats_;
  int sessionEnds_ = 0;
  int snapshots_ = 0;
  std::string snapshotPng_;
};

}  // namespace demo
