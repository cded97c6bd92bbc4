/*
 * Keeps the session key, the TURN list and the signalling binding behind one lock. A launcher key
 * that arrives before the binding is held until Start collects it.
 */
#include "server/core/SessionKeyState.h"

#include <utility>

#include "server/core/ControlStream.h"

namespace Sarvon {

SessionKeyState::SessionKeyState() = default;
SessionKeyState::~SessionKeyState() = default;

void SessionKeyState::Bind(std::unique_ptr<ControlStream> stream) {
  platform::MutexLock hold(&lock_);
  stream_ = std::move(stream);
}

ControlStream* SessionKeyState::TakeLauncherKey(const std::string& key) {
  platform::MutexLock hold(&lock_);
  sessionKey_ = key;
  // The key is pending only while unbound. A launcher key that comes after Bind goes straight to
  // the returned binding and also clears any earlier pending flag.
  launcherKeyPending_ = stream_ == nullptr;
  return stream_.get();
}

std::string SessionKeyState::TakePendingLauncherKey() {
  platform::MutexLock hold(&lock_);
  if (!launcherKeyPending_)
    return std::string();
  // Cleared so the kept key is handed out once; a second call returns empty.
  launcherKeyPending_ = false;
  return sessionKey_;
}

void SessionKeyState::SetTurnList(const std::string& list) {
  platform::MutexLock hold(&lock_);
  turnList_ = list;
}

std::string SessionKeyState::SessionKey() const {
  platform::MutexLock hold(&lock_);
  return sessionKey_;
}

std::string SessionKeyState::TurnList() const {
  platform::MutexLock hold(&lock_);
  return turnList_;
}

ControlStream* SessionKeyState::stream() const {
  platform::MutexLock hold(&lock_);
  return stream_.get();
}

}  // namespace Sarvon
