// The session key's submission to the agent: the pending key, its acknowledgement, the
// re-submission after every reconnection while it is unacknowledged, and the replacement on
// sign-out. Owned by the control (one per control).
//
// Threads: Submit waits on the caller's thread (the server's, or a helper thread for the
// re-submission); Acknowledge, SyncPending and Replace run on the WebSocket thread and never
// wait. Stop is called by the control's shut-down (more than once is fine).
#pragma once

#include <condition_variable>
#include <functional>
#include <string>

#include "platform/Mutex.h"

namespace Sarvon {

class SessionKeySubmitter {
 public:
  // Sends one text to the agent.
  using Sender = std::function<void(const std::string& text)>;
  // Runs a body on one of the control's helper threads; false when none could start.
  using HelperStarter = std::function<bool(std::function<void()> body)>;

  SessionKeySubmitter(Sender sender, int ackWaitMs, HelperStarter startHelper);
  SessionKeySubmitter(const SessionKeySubmitter&) = delete;
  SessionKeySubmitter& operator=(const SessionKeySubmitter&) = delete;

  // Submits a key: up to tries sends (at least one), each followed by a wait for the
  // acknowledgement when wait is set. 0 acknowledged (or sent, when not waiting), 1 not
  // acknowledged or replaced meanwhile, -1 empty key.
  int Submit(const std::string& key, bool wait, int tries) EXCLUDES(lock_);
  int RetryTimes() const { return retryTimes_; }

  // An acknowledgement naming a key; one for another key than the pending one is ignored.
  void Acknowledge(const std::string& key) EXCLUDES(lock_);
  // On every opened connection: a pending key is submitted again on a helper thread.
  void SyncPending() EXCLUDES(lock_);
  // Makes key the pending one at once (a submission of an older key stops), then sends it
  // once without waiting.
  void Replace(const std::string& key) EXCLUDES(lock_);

  // Ends a waiting submission now; later ones send once and do not wait.
  void Stop() EXCLUDES(lock_);

  // Where the acknowledged key's start counter is written (default: Server.ini next to the
  // host program).
  void SetServerIniPath(std::string path) { serverIniPath_ = std::move(path); }

 private:
  // A re-submission goes ahead only while its key is still the pending one.
  int Submit(const std::string& key, bool wait, int tries, bool resubmission) EXCLUDES(lock_);
  void PendingSkSyncThread(std::string key) EXCLUDES(lock_);
  void WriteRetryTimes() REQUIRES(lock_);

  const Sender sender_;
  const int ackWaitMs_;
  const HelperStarter startHelper_;
  const int retryTimes_ = 5;
  std::string serverIniPath_;

  platform::Mutex lock_;  // never held while a text is sent
  std::condition_variable changed_;
  bool acknowledged_ GUARDED_BY(lock_) = false;
  bool pending_ GUARDED_BY(lock_) = false;
  std::string pendingKey_ GUARDED_BY(lock_);
  bool syncRunning_ GUARDED_BY(lock_) = false;  // a re-submission thread runs
  bool stopping_ GUARDED_BY(lock_) = false;
};

}  // namespace Sarvon
