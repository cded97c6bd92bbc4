// The session key the agent is to hold, the TURN list last taken, and the signalling binding the
// key goes to. The binding is made once, by the Conductor's Start; a launcher key that comes
// before it is kept for Start, which submits it after its own key, so the agent ends up with the
// launcher's.
//
// Owner: the Conductor, for the life of the process; this object owns the binding.
// Threads: Bind and TakePendingLauncherKey on the main thread; TakeLauncherKey on the launcher
// link's thread; SetTurnList on the signalling library's or the launcher link's thread; the
// readers on any thread. One lock guards it all; no call of the binding is made under it.
#pragma once

#include <memory>
#include <string>

#include "platform/Mutex.h"

namespace Sarvon {

class ControlStream;

class SessionKeyState {
 public:
  SessionKeyState();
  ~SessionKeyState();
  SessionKeyState(const SessionKeyState&) = delete;
  SessionKeyState& operator=(const SessionKeyState&) = delete;

  void Bind(std::unique_ptr<ControlStream> stream) EXCLUDES(lock_);
  // Keeps the launcher's key as the session key; returns the binding to submit it to now, or
  // null: then the key waits for TakePendingLauncherKey.
  ControlStream* TakeLauncherKey(const std::string& key) EXCLUDES(lock_);
  // The session key when a launcher key came before Bind, once; empty otherwise.
  std::string TakePendingLauncherKey() EXCLUDES(lock_);
  void SetTurnList(const std::string& list) EXCLUDES(lock_);

  std::string SessionKey() const EXCLUDES(lock_);
  std::string TurnList() const EXCLUDES(lock_);
  // The binding once Bind has run; null before.
  ControlStream* stream() const EXCLUDES(lock_);

 private:
  mutable platform::Mutex lock_;
  std::string sessionKey_ GUARDED_BY(lock_);
  std::string turnList_ GUARDED_BY(lock_);
  bool launcherKeyPending_ GUARDED_BY(lock_) = false;
  std::unique_ptr<ControlStream> stream_ GUARDED_BY(lock_);
};

}  // namespace Sarvon
