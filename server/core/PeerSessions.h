// Which client the WebRTC peer belongs to. Every WebRTC-mode connect begins a numbered session;
// the main thread's start and close messages carry that number, so a close meant for one client
// never stops the next client's peer, a peer is never started for a client that has already gone,
// and each session is closed once (its close message is posted once) whichever of the agent's
// close and the ICE report comes first.
//
// Threads: Begin and Close on the signalling threads and the main thread; Authed, Closed and
// peer on the main thread. One lock; no call waits for anything else.
#pragma once

#include <cstdint>

#include "platform/Mutex.h"

namespace Sarvon {

class PeerSessions {
 public:
  // A new session for a connecting client; it becomes the current one.
  uint64_t Begin();
  // The current session (0 before the first connect).
  uint64_t current() const;
  // The session whose peer runs, 0 when none does. Main thread.
  uint64_t peer() const;
  // Marks a session closed; true only for the first close of the current session, whose close
  // message the caller then posts.
  bool Close(uint64_t session);
  // WM_PEER_AUTHED for a session: true when the peer should start (the session is the current one
  // and not closed); it then counts as the running peer.
  bool Authed(uint64_t session);
  // WM_PEER_CLOSE for a session: the session of the peer that should stop, 0 when none. That is
  // the session's own peer, or the peer of an earlier client still running: a client that left
  // while its offer was on its way is never closed on its own, and its peer would otherwise run
  // on after the next client is gone too.
  uint64_t Closed(uint64_t session);

 private:
  mutable platform::Mutex lock_;
  uint64_t next_ GUARDED_BY(lock_) = 0;
  uint64_t current_ GUARDED_BY(lock_) = 0;
  bool currentClosed_ GUARDED_BY(lock_) = true;
  uint64_t peer_ GUARDED_BY(lock_) = 0;
};

}  // namespace Sarvon
