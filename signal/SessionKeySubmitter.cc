/*
 * Delivers one session key at a time to the agent and waits for its acknowledgement. pendingKey_,
 * pending_, acknowledged_, stopping_ and syncRunning_ are shared under lock_, and every change is
 * signalled on changed_. A newer Submit or Replace takes over pendingKey_ and wakes older
 * submissions so they stop; Acknowledge ends the wait that matches its key, and Stop ends every
 * wait. SyncPending sends a still pending key again on a helper thread after a reconnect, with at
 * most one such thread at a time.
 */
#include "signal/SessionKeySubmitter.h"

#include <chrono>
#include <utility>

#include "platform/DebugOutput.h"
#include "platform/IniFile.h"
#include "platform/LastError.h"
#include "platform/ProgramFolder.h"
#include "signal/SignalLog.h"
#include "signal/SignalMessages.h"

namespace Sarvon {

SessionKeySubmitter::SessionKeySubmitter(Sender sender, int ackWaitMs, HelperStarter startHelper)
    : sender_(std::move(sender)), ackWaitMs_(ackWaitMs), startHelper_(std::move(startHelper)) {}

int SessionKeySubmitter::Submit(const std::string& key, bool wait, int tries) {
  return Submit(key, wait, tries, false);
}

int SessionKeySubmitter::Submit(const std::string& key, bool wait, int tries, bool resubmission) {
  if (key.empty())
    return -1;
  // The text is built once and sent unchanged on every try.
  const std::string message = SignalMessages::SubmitSk(key);
  {
    platform::MutexLock hold(&lock_);
    // The copy taken on reconnecting may be stale by now: a newer key was submitted, or this
    // one was acknowledged. An older key must not replace the newer one at the agent.
    if (resubmission && (!pending_ || pendingKey_ != key)) {
      SIGNAL_LOG("[submit_sk] %.8s is no longer pending, reconnect sync skipped.", key.c_str());
      return 1;
    }
    pendingKey_ = key;
    acknowledged_ = false;
    pending_ = true;
    changed_.notify_all();  // an older key's submission stops
  }
  // Fewer than one try counts as one; with tries 3, the key is sent up to three times with an
  // ackWaitMs wait after each, and 1 is returned after the third wait fails.
  const int n = tries < 1 ? 1 : tries;
  for (int i = 1;; ++i) {
    {
      platform::MutexLock hold(&lock_);
      // This is checked before every send, so a key replaced during the last wait is never sent
      // again.
      if (pendingKey_ != key) {
        SIGNAL_LOG("[submit_sk] %.8s is no longer the pending key, stop resending.", key.c_str());
        return 1;
      }
    }
    if (sender_)
      sender_(message);
    // Without a wait, a result of 0 means only that the text was handed to the sender.
    if (!wait) {
      SIGNAL_LOG("[submit_sk] best-effort send issued for %.8s", key.c_str());
      return 0;
    }
    platform::MutexLock hold(&lock_);
    // The wait ends early on an acknowledgement, a replacement or Stop; otherwise it returns after
    // ackWaitMs.
    hold.WaitFor(&changed_, std::chrono::milliseconds(ackWaitMs_), [&]() REQUIRES(lock_) {
      return acknowledged_ || pendingKey_ != key || stopping_;
    });
    if (acknowledged_ && pendingKey_ == key) {
      pending_ = false;
      SIGNAL_LOG("====>CLIENT HAS RECVED SK======");
      platform::OutputDebugText("====>CLIENT HAS RECVED SK======\n");
      // The counter is written only after an acknowledgement of the current key.
      WriteRetryTimes();
      return 0;
    }
    if (pendingKey_ != key) {
      SIGNAL_LOG("[submit_sk] %.8s is no longer the pending key, stop resending.", key.c_str());
      return 1;
    }
    if (stopping_)
      return 1;
    if (i < n)
      SIGNAL_LOG("===submit_sk ack not received, resending sk %.8s", key.c_str());
    // The lock is released before the next send.
    hold.Unlock();
    if (i + 1 > n) {
      SIGNAL_LOG("[submit_sk] ack not received after %d attempts, keep pending sync for %.8s", n,
                 key.c_str());
      return 1;
    }
  }
}

// Only the current pending key can be acknowledged; clearing pending_ leaves SyncPending nothing
// to send again.
void SessionKeySubmitter::Acknowledge(const std::string& key) {
  platform::MutexLock hold(&lock_);
  if (pendingKey_.empty() || pendingKey_ != key)
    return;
  acknowledged_ = true;
  pending_ = false;
  changed_.notify_all();
  SIGNAL_LOG("0-submit_sk ack received.");
}

void SessionKeySubmitter::Replace(const std::string& key) {
  {
    platform::MutexLock hold(&lock_);
    pendingKey_ = key;
    acknowledged_ = false;
    pending_ = true;
    changed_.notify_all();  // a submission of the old key stops at once
  }
  // The new key is sent once, with no wait.
  Submit(key, false, 1);
}

void SessionKeySubmitter::Stop() {
  platform::MutexLock hold(&lock_);
  stopping_ = true;
  changed_.notify_all();
}

// Written with the key lock held, so that an acknowledged submission and its counter go
// together.
void SessionKeySubmitter::WriteRetryTimes() {
  std::string path =
      serverIniPath_.empty() ? platform::ProgramFolder() + "Server.ini" : serverIniPath_;
  platform::IniFile ini(path);
  if (!ini.WriteString("config", "retryTimes", "4")) {
    SIGNAL_LOG("[submit_sk] cannot write retryTimes to %s, error %u.", path.c_str(),
               platform::GetLastError());
  }
}

void SessionKeySubmitter::SyncPending() {
  std::string key;
  bool duplicate = false;
  {
    platform::MutexLock hold(&lock_);
    if (!pending_ || pendingKey_.empty())
      return;
    key = pendingKey_;
    // syncRunning_ is set before the helper starts, so a second reconnect in between is skipped;
    // the flag is cleared again if no helper could be started.
    duplicate = syncRunning_;
    syncRunning_ = true;
  }
  if (duplicate) {
    SIGNAL_LOG("[submit_sk] pending sync already running, skip duplicate reconnect sync.");
    return;
  }
  if (!startHelper_ || !startHelper_([this, key] { PendingSkSyncThread(key); })) {
    platform::MutexLock hold(&lock_);
    syncRunning_ = false;
  }
}

void SessionKeySubmitter::PendingSkSyncThread(std::string key) {
  SIGNAL_LOG("[submit_sk] retry pending sync after reconnect for %.8s", key.c_str());
  // Runs as a resubmission, so it stops at once if the key has been acknowledged or replaced since
  // SyncPending copied it.
  Submit(key, true, retryTimes_, true);
  platform::MutexLock hold(&lock_);
  syncRunning_ = false;
}

}  // namespace Sarvon
