// The telemetry session: one signed login over a TcpClient, a heartbeat thread while logged in,
// a reconnect thread after a connection error, and report sending under the channel lock.
//
// Every thread the helper starts is joined by Stop (and so by the destructor); its waits are
// interruptible, so Stop returns within about one reply time-out. The connection is shared by
// the threads that use it and swapped under a lock: a thread never touches a freed connection.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Mutex.h"
#include "telemetry/ChannelLock.h"
#include "telemetry/TcpClientObserver.h"
#include "telemetry/TelemetrySettings.h"

namespace Sarvon {

class TcpClient;

class LogHelper final : public TcpClientObserver {
 public:
  // The error code of a reply that could not be read completely.
  static constexpr int32_t kReplyFailed = -2;
  // The longest reply body that is read (and mostly discarded) before the reply counts as failed.
  static constexpr uint32_t kMaxReplyBody = 1u << 20;
  // Reply bytes kept for the console line.
  static constexpr size_t kReplyBufferSize = 1024;
  // Report threads that may wait for the channel at once; a report beyond them is dropped, so a
  // client asking for quality changes in a storm cannot pile up threads.
  static constexpr int kMaxWaitingReports = 16;

  explicit LogHelper(TelemetrySettings settings);
  ~LogHelper();
  LogHelper(const LogHelper&) = delete;
  LogHelper& operator=(const LogHelper&) = delete;

  // One login attempt to the endpoint the region and version select; true when logged in.
  // Without a login secret it prints one line and connects nowhere.
  bool Login(const std::string& lanIp, int32_t region, int32_t version);

  void OnRecvData(int32_t length) override;
  void OnError(int32_t code, TcpClient* source) override;

  // The report thread's body: one report command and its reply under the channel. False when
  // the report was dropped or its reply failed.
  bool Report(const std::string& payload);
  // Starts a report thread for a built payload; false when the helper is stopping or
  // kMaxWaitingReports wait already (one throttled line).
  bool StartReportThread(std::string payload);
  // Copies a report record of a kind, builds its payload on the caller's thread and starts its
  // report thread. Dropped when not logged in; an unknown kind prints a line.
  void BuildAndSendReport(const void* record, int32_t kind);

  // Ends the session: clears both flags, wakes every wait, shuts the connection down and joins
  // every thread of the helper. Safe to call more than once.
  void Stop();

  bool loggedIn() const { return loggedIn_.load() == 1; }
  bool reconnecting() const { return reconnecting_.load() == 1; }
  const TelemetrySettings& settings() const { return settings_; }
  ChannelLock& channel() { return channel_; }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  bool LoginTo(const std::string& lanIp, int32_t region, int32_t version, bool fromReconnect);
  bool Resolve(const std::string& host, std::string* address);
  bool ReadReply(TcpClient& connection);
  void HeartbeatThread(uint64_t generation);
  void ReconnectThread();

  bool StartWorker(std::function<void()> body);
  // Sleeps up to ms; false when Stop interrupted the wait.
  bool Pause(int ms);
  std::shared_ptr<TcpClient> Connection();
  bool SessionCurrent(uint64_t generation) const;
  bool HeartbeatDue() const;

  const TelemetrySettings settings_;

  std::atomic<int32_t> loggedIn_{0};
  std::atomic<uint32_t> reconnecting_{0};
  std::atomic<uint64_t> generation_{0};  // changes with every login and every session end
  std::atomic<bool> stop_{false};

  platform::Mutex connectionMutex_;  // also held across the logged-in transitions
  std::shared_ptr<TcpClient> connection_ GUARDED_BY(connectionMutex_);
  ChannelLock channel_;

  platform::Mutex loginMutex_ ACQUIRED_BEFORE(connectionMutex_);  // logins never overlap
  platform::Mutex errorMutex_ ACQUIRED_BEFORE(connectionMutex_);  // OnError runs one at a time

  // Monotonic milliseconds of the last heartbeat; kNoHeartbeat before the first.
  static constexpr int64_t kNoHeartbeat = INT64_MIN;
  std::atomic<int64_t> lastHeartbeatMs_{kNoHeartbeat};

  platform::Mutex wakeMutex_;
  std::condition_variable wake_;

  platform::Mutex workersMutex_;
  bool workersClosed_ GUARDED_BY(workersMutex_) = false;
  std::vector<Worker> workers_ GUARDED_BY(workersMutex_);
  std::atomic<int> waitingReports_{0};
};

}  // namespace Sarvon
