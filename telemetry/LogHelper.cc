/*
 * Runs one telemetry session over a shared TcpClient. LoginTo connects, sends the signed login
 * frame, reads its reply and starts a heartbeat thread bound to the current generation number.
 * After login, each send and its reply (heartbeat or report) is made while holding the channel
 * lock, so replies are read in the order their commands went out. A failed send or reply reaches
 * OnError, which drops the connection, bumps the generation to end the heartbeat and starts at
 * most one reconnect thread. StartWorker starts every thread, Stop joins them, and Pause is their
 * interruptible sleep.
 */
#include "telemetry/LogHelper.h"

#include <chrono>
#include <cstring>
#include <system_error>

#include "platform/LastError.h"
#include "telemetry/Console.h"
#include "telemetry/LogFrame.h"
#include "telemetry/LoginSignature.h"
#include "telemetry/ReportBuilder.h"
#include "telemetry/SocketError.h"
#include "telemetry/TcpClient.h"

namespace Sarvon {
namespace {

using Clock = std::chrono::steady_clock;

// A steady clock, so heartbeat spacing does not follow changes to the wall clock.
int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

TcpClientTimings TimingsOf(const TelemetrySettings& settings) {
  TcpClientTimings timings;
  timings.firstWaitMs = settings.recvFirstWaitMs;
  timings.totalMs = settings.recvTotalMs;
  timings.connectTimeoutMs = settings.connectTimeoutMs;
  return timings;
}

}  // namespace

LogHelper::LogHelper(TelemetrySettings settings) : settings_(std::move(settings)) {}

LogHelper::~LogHelper() {
  Stop();
}

bool LogHelper::Login(const std::string& lanIp, int32_t region, int32_t version) {
  return LoginTo(lanIp, region, version, false);
}

bool LogHelper::LoginTo(const std::string& lanIp,
                        int32_t region,
                        int32_t version,
                        bool fromReconnect) {
  platform::MutexLock serial(&loginMutex_);
  if (stop_)
    return false;
  if (settings_.signSecret.empty()) {
    // Without the shared secret every login would be refused: no connection is made at all.
    ConsolePrint("[data]no login secret (Server.ini [Config] OmrixSignSecret), not logging in. \n");
    return false;
  }

  // A new connection takes the place of the previous one, which is shut down here and closed
  // once the last thread using it lets go.
  auto client = std::make_shared<TcpClient>(this, TimingsOf(settings_));
  std::shared_ptr<TcpClient> previous;
  {
    platform::MutexLock lock(&connectionMutex_);
    if (stop_)
      return false;
    // The new client is published before it connects, so a late error from the previous one is
    // compared with it and treated as stale.
    loggedIn_ = 0;
    ++generation_;  // the previous session's heartbeat ends
    previous = std::move(connection_);
    connection_ = client;
  }
  // Shutdown wakes any thread blocked on the old socket; the descriptor closes only when the last
  // holder drops it.
  if (previous)
    previous->Shutdown();
  previous.reset();

  const TelemetryEndpoint& endpoint = SelectEndpoint(settings_, region, version);
  std::string address;
  // A resolve, connect or format failure returns with connection_ holding this client and
  // loggedIn_ at 0, so Report will not send on it.
  if (!Resolve(endpoint.host, &address))
    return false;
  if (client->Connect(address, endpoint.port) != 0)
    return false;
  if (stop_)
    return false;

  std::string timestamp = LoginTimestamp();
  std::string sign = LoginSign(DriverLoginValues(timestamp, lanIp), settings_.signSecret);
  std::string command;
  if (!FormatLoginCommand(timestamp, lanIp, sign, &command))
    return false;
  std::string frame = LogFrame(command);
  // No channel is taken: nothing else sends on a connection that is not logged in.
  if (client->Send(static_cast<int32_t>(frame.size()), frame.data()) != 0)
    return false;
  if (!ReadReply(*client)) {
    // The reply may still come; the connection is out of step and goes through the error path.
    OnError(kReplyFailed, client.get());
    return false;
  }

  uint64_t generation = 0;
  {
    platform::MutexLock lock(&connectionMutex_);
    // A login that finishes after Stop, or whose connection an error already took, stays out.
    if (stop_ || connection_ != client)
      return false;
    // generation_ is bumped again on success, so the heartbeat started below holds a number no
    // earlier heartbeat has; any later error, login or Stop changes it.
    loggedIn_ = 1;
    // A caller's Login leaves reconnecting_ alone; a successful reconnect login clears it, which
    // also lets the heartbeat start sending.
    if (fromReconnect)
      reconnecting_ = 0;
    generation = ++generation_;
  }
  StartWorker([this, generation] { HeartbeatThread(generation); });
  return true;
}

bool LogHelper::Resolve(const std::string& host, std::string* address) {
  for (int attempt = 0; attempt < settings_.resolveAttempts; ++attempt) {
    ConsolePrint("[data]omrix server:%s. \n", host.c_str());
    int error =
        settings_.resolver ? settings_.resolver(host, address) : ResolveHostIPv4(host, address);
    if (error == 0)
      return true;
    platform::SetLastError(static_cast<uint32_t>(error));
    ConsolePrint("error %d. \n", error);
    if (!Pause(settings_.resolveRetryMs))
      return false;
  }
  ConsolePrint("can not resole omrix host:%d. \n", static_cast<int>(LastSocketError()));
  return false;
}

bool LogHelper::ReadReply(TcpClient& connection) {
  uint8_t head[kLogFrameHeadSize];
  // Recv returns the full count, or 0 when nothing came within the first wait, or a negative code;
  // anything short fails the reply.
  if (connection.Recv(kLogFrameHeadSize, reinterpret_cast<char*>(head)) !=
      static_cast<int32_t>(kLogFrameHeadSize)) {
    return false;
  }
  uint32_t length = LogFrameBodyLength(head);
  // A length over kMaxReplyBody fails before any body byte is read, leaving the stream out of step
  // for the caller's OnError.
  if (length > kMaxReplyBody) {
    ConsolePrint("omrix reply too long:%u. \n", length);
    return false;
  }
  // The first 1023 bytes are kept for the console line; the rest is read and dropped so that
  // the next reply starts where it should.
  char body[kReplyBufferSize];
  std::memset(body, 0, sizeof(body));
  // Example: a 5000-byte body keeps 1023 bytes and drains 3977 in one chunk; a 10-byte body keeps
  // all 10. The zero fill always leaves a terminator.
  uint32_t kept = length < kReplyBufferSize - 1 ? length : kReplyBufferSize - 1;
  if (kept > 0 && connection.Recv(static_cast<int32_t>(kept), body) != static_cast<int32_t>(kept)) {
    return false;
  }
  char scratch[4096];
  for (uint32_t left = length - kept; left > 0;) {
    int32_t chunk = static_cast<int32_t>(left < sizeof(scratch) ? left : sizeof(scratch));
    if (connection.Recv(chunk, scratch) != chunk)
      return false;
    left -= static_cast<uint32_t>(chunk);
  }
  ConsolePrint("omrix tcp recv %s \n", body);
  return true;
}

void LogHelper::HeartbeatThread(uint64_t generation) {
  const std::string frame = LogFrame(kHeartbeatCommand);
  while (SessionCurrent(generation)) {
    if (reconnecting_ == 1 || !HeartbeatDue()) {
      Pause(10);
      continue;
    }
    if (!channel_.AcquireChannel(Clock::now() + std::chrono::milliseconds(10)))
      continue;
    std::shared_ptr<TcpClient> connection = Connection();
    // Checked again after taking the channel, since an error may have ended the session while this
    // thread waited.
    if (!connection || !SessionCurrent(generation)) {
      channel_.ReleaseChannel();
      break;
    }
    lastHeartbeatMs_ = MonotonicMs();
    if (connection->Send(static_cast<int32_t>(frame.size()), frame.data()) != 0) {
      channel_.ReleaseChannel();
      ConsolePrint("omrix send heart :%d-%d. \n", -1, static_cast<int>(LastSocketError()));
      break;  // OnError has ended the session and started a reconnect
    }
    bool replied = ReadReply(*connection);
    if (!replied)
      OnError(kReplyFailed, connection.get());
    channel_.ReleaseChannel();
    ConsolePrint("omrix send heart result %d \n", replied ? 0 : -1);
  }
}

void LogHelper::OnRecvData(int32_t length) {
  ConsolePrint("omirx recv data length:%d. \n", length);
}

void LogHelper::OnError(int32_t code, TcpClient* source) {
  // One OnError at a time decides, so two threads failing on the same connection do not both tear
  // it down.
  platform::MutexLock serial(&errorMutex_);
  std::shared_ptr<TcpClient> closing;
  bool stale = false;
  {
    platform::MutexLock lock(&connectionMutex_);
    if (source != nullptr && connection_.get() != source) {
      stale = true;  // that connection is gone already: closed by an earlier error or replaced
    } else {
      loggedIn_ = 0;
      ++generation_;
      closing = connection_;
    }
  }
  ConsolePrint("omrix connection error:%d - %d. \n", code, static_cast<int>(LastSocketError()));
  // A stale error during a reconnect goes on, finds nothing to close and ends at the
  // already-reconnecting line.
  if (stale && reconnecting_ == 0)
    return;

  if (closing) {
    // A login may replace connection_ during these pauses, so it is reset only if it still holds
    // the failed client.
    Pause(settings_.errorPauseMs);
    Pause(settings_.errorPauseMs);
    {
      platform::MutexLock lock(&connectionMutex_);
      if (connection_ == closing)
        connection_.reset();
    }
    closing->Shutdown();
    closing.reset();  // the socket closes when the last thread using it lets go
    Pause(settings_.errorPauseMs);
  }
  if (stop_)
    return;
  // Only the caller that moves the flag from 0 to 1 starts a reconnect thread.
  if (reconnecting_.exchange(1) == 1) {
    ConsolePrint("omrix already reconnecting \n");
    return;
  }
  if (!StartWorker([this] { ReconnectThread(); }))
    reconnecting_ = 0;
}

void LogHelper::ReconnectThread() {
  ConsolePrint("start reconnect proc \n");
  while (reconnecting_ == 1 && !stop_) {
    // Reconnects always go to the production endpoint, with no LAN address.
    if (LoginTo("", kHomeRegion, kDefaultVersion, true)) {
      ConsolePrint("reconnect omrix server success:. \n");
      break;
    }
    if (!Pause(settings_.reconnectIntervalMs))
      break;
    ConsolePrint("reconnect omrix server failed:%d. \n", static_cast<int>(LastSocketError()));
  }
  ConsolePrint("end reconnect proc \n");
}

bool LogHelper::Report(const std::string& payload) {
  const std::string frame = LogFrame(FormatReportCommand(payload));
  if (!channel_.AcquireChannel(Clock::now() +
                               std::chrono::milliseconds(settings_.reportChannelWaitMs))) {
    return false;  // dropped without a line
  }
  std::shared_ptr<TcpClient> connection = Connection();
  // A client that exists but has not logged in, during a login or after one failed, is not used.
  if (!connection || loggedIn_ == 0) {
    channel_.ReleaseChannel();
    return false;
  }
  if (connection->Send(static_cast<int32_t>(frame.size()), frame.data()) != 0) {
    channel_.ReleaseChannel();
    return false;
  }
  bool replied = ReadReply(*connection);
  if (!replied)
    OnError(kReplyFailed, connection.get());
  channel_.ReleaseChannel();
  return replied;
}

bool LogHelper::StartReportThread(std::string payload) {
  // fetch_add returns the count before this report: with 16 waiting it returns 16, the increment
  // is undone and the report is dropped.
  if (waitingReports_.fetch_add(1) >= kMaxWaitingReports) {
    waitingReports_.fetch_sub(1);
    CONSOLE_PRINT_LIMITED("report dropped: %d reports wait already", kMaxWaitingReports);
    return false;
  }
  const bool started = StartWorker([this, payload = std::move(payload)] {
    Report(payload);
    waitingReports_.fetch_sub(1);
  });
  if (!started)
    waitingReports_.fetch_sub(1);
  return started;
}

void LogHelper::BuildAndSendReport(const void* record, int32_t kind) {
  if (!loggedIn())
    return;
  std::unique_ptr<AdpRecord> object = MakeReportRecord(record, kind);
  if (!object) {
    ConsolePrint("invalid msg type \n");
    return;
  }
  object->id = NextReportId(kind);
  object->timestamp = settings_.reportTimestamp ? settings_.reportTimestamp() : LoginTimestamp();
  std::string text = ReportText(*object);
  // Only the console line has the key shortened; the payload carries the full text.
  CONSOLE_PRINT_LIMITED("log msg %s", ReportDisplayText(*object).c_str());
  std::string payload;
  if (!ReportPayload(text, &payload))
    return;
  StartReportThread(std::move(payload));
}

void LogHelper::Stop() {
  {
    // stop_ is set under wakeMutex_, so a Pause between checking its predicate and sleeping cannot
    // miss the notification.
    platform::MutexLock lock(&wakeMutex_);
    stop_ = true;
  }
  wake_.notify_all();
  std::shared_ptr<TcpClient> connection;
  {
    platform::MutexLock lock(&connectionMutex_);
    loggedIn_ = 0;
    reconnecting_ = 0;
    // The generation bump and loggedIn_ at 0 end the heartbeat; reconnecting_ at 0 ends the
    // reconnect loop.
    ++generation_;
    connection = connection_;
  }
  if (connection)
    connection->Shutdown();  // a reader or a blocked sender returns at once
  connection.reset();

  // After the first pass StartWorker refuses new threads, so the loop ends once the swapped-out
  // workers are joined and the list comes back empty.
  for (;;) {
    std::vector<Worker> workers;
    {
      platform::MutexLock lock(&workersMutex_);
      workersClosed_ = true;
      workers.swap(workers_);
    }
    if (workers.empty())
      break;
    for (Worker& worker : workers)
      worker.thread.join();
  }
  platform::MutexLock lock(&connectionMutex_);
  connection_.reset();
}

bool LogHelper::StartWorker(std::function<void()> body) {
  platform::MutexLock lock(&workersMutex_);
  if (workersClosed_ || stop_)
    return false;
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    // Room is made first so push_back cannot throw after the thread starts; a joinable std::thread
    // destroyed that way would terminate the process.
    workers_.reserve(workers_.size() + 1);
    std::thread thread([body = std::move(body), done] {
      body();
      done->store(true);
    });
    workers_.push_back(Worker{std::move(thread), std::move(done)});
  } catch (const std::system_error&) {
    return false;  // no thread could be made: the work is dropped
  }
  return true;
}

bool LogHelper::Pause(int ms) {
  platform::MutexLock lock(&wakeMutex_);
  return !lock.WaitFor(&wake_, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
}

std::shared_ptr<TcpClient> LogHelper::Connection() {
  platform::MutexLock lock(&connectionMutex_);
  return connection_;
}

bool LogHelper::SessionCurrent(uint64_t generation) const {
  return loggedIn_ == 1 && generation_ == generation && !stop_;
}

bool LogHelper::HeartbeatDue() const {
  int64_t last = lastHeartbeatMs_.load();
  // The first heartbeat is due at once; lastHeartbeatMs_ survives a new login, so after a
  // reconnect the heartbeat waits out the interval. Example: interval 30000, last at 100000, now
  // 125000 gives 25000, not due.
  return last == kNoHeartbeat || MonotonicMs() - last >= settings_.heartbeatIntervalMs;
}

}  // namespace Sarvon
