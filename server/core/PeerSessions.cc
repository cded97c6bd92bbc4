/*
 * Numbers client sessions and tracks which one owns the running peer, all under one lock. Begin
 * makes a new current session, Close and Authed accept only the open current one, and Closed names
 * the peer to stop.
 */
#include "server/core/PeerSessions.h"

namespace Sarvon {

uint64_t PeerSessions::Begin() {
  platform::MutexLock hold(&lock_);
  current_ = ++next_;
  currentClosed_ = false;
  return current_;
}

uint64_t PeerSessions::current() const {
  platform::MutexLock hold(&lock_);
  return current_;
}

uint64_t PeerSessions::peer() const {
  platform::MutexLock hold(&lock_);
  return peer_;
}

bool PeerSessions::Close(uint64_t session) {
  platform::MutexLock hold(&lock_);
  if (session == 0 || session != current_ || currentClosed_)
    return false;
  currentClosed_ = true;
  return true;
}

bool PeerSessions::Authed(uint64_t session) {
  platform::MutexLock hold(&lock_);
  if (session == 0 || session != current_ || currentClosed_)
    return false;
  peer_ = session;
  return true;
}

uint64_t PeerSessions::Closed(uint64_t session) {
  platform::MutexLock hold(&lock_);
  // A close for an older session never stops a newer client's peer. For example, with peer 3, a
  // close for 5 stops 3, while a close for 2 stops nothing.
  if (session == 0 || peer_ == 0 || peer_ > session)
    return 0;
  const uint64_t stopped = peer_;
  peer_ = 0;
  return stopped;
}

}  // namespace Sarvon
