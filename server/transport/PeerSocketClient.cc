/*
 * Runs the client side of the UDP exchange with one server. Open creates and binds the socket,
 * AddObserver registers channels before Start, and Start launches a ping, a receive and a time-out
 * thread that share figures through atomics. The ping thread sends the session id with the loss
 * from ExchangeMeasures and the bandwidth, rtt and rto set on the receive thread. The receive
 * thread turns ping answers into those figures and passes other datagrams to every observer. Stop
 * clears running_, wakes the waits and the socket, and joins all three threads.
 */
#include "server/transport/PeerSocketClient.h"

#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/Clock.h"
#include "platform/LastError.h"
#include "server/transport/ControlPacket.h"
#include "server/transport/TransportClock.h"
#include "server/transport/WireBytes.h"

namespace Sarvon {
namespace {

platform::Mutex& InstanceLock() {
  static platform::Mutex lock;
  return lock;
}

std::unique_ptr<PeerSocketClient>& InstanceSlot() {
  static std::unique_ptr<PeerSocketClient> instance;
  return instance;
}

}  // namespace

// A bad port or an address that does not parse leaves server_ as a default endpoint; the range
// check comes first so the 16-bit cast cannot wrap (70000 would become 4464).
PeerSocketClient::PeerSocketClient(const SocketConfig& config) : config_(config) {
  if (config_.port < 0 || config_.port > 0xFFFF ||
      !platform::Ipv4Endpoint::Parse(config_.ip, static_cast<uint16_t>(config_.port), &server_)) {
    server_ = platform::Ipv4Endpoint();
  }
  console_.Print("PeerSocketClient(SocketConfig config) \n");
}

PeerSocketClient::~PeerSocketClient() {
  Stop();
  console_.Print("~PeerSocketClient \n");
}

PeerSocketClient* PeerSocketClient::Instance() {
  platform::MutexLock hold(&InstanceLock());
  return InstanceSlot().get();
}

void PeerSocketClient::SetInstance(std::unique_ptr<PeerSocketClient> client) {
  // Moved out under the lock and destroyed when the function returns, after the lock is released,
  // so the old object's Stop and joins never block Instance callers.
  std::unique_ptr<PeerSocketClient> previous;
  {
    platform::MutexLock hold(&InstanceLock());
    previous = std::move(InstanceSlot());
    InstanceSlot() = std::move(client);
  }
}

bool PeerSocketClient::Open() {
  platform::MutexLock hold(&runLock_);
  // Already open returns true without reconfiguring; each later failure closes the socket so a new
  // Open starts from scratch.
  if (socket_.IsOpen())
    return true;
  if (!socket_.Open()) {
    console_.Print("can not create socket client %d \n",
                   static_cast<int>(platform::GetLastError()));
    return false;
  }
  if (!socket_.SetReceiveBufferSize(kSocketBufferSize)) {
    console_.Print("setsockopt SO_RCVBUF failed :%d \n",
                   static_cast<int>(platform::GetLastError()));
    socket_.Close();
    return false;
  }
  if (!socket_.SetSendBufferSize(kSocketBufferSize)) {
    console_.Print("setsockopt SO_SNDBUF failed :%d \n",
                   static_cast<int>(platform::GetLastError()));
    socket_.Close();
    return false;
  }
  // Bound before anything is received: the answers come back to this port.
  if (!socket_.Bind("0.0.0.0", 0)) {
    console_.Print("can not bind socket client %d \n", static_cast<int>(platform::GetLastError()));
    socket_.Close();
    return false;
  }
  console_.Print("socket client init success \n");
  return true;
}

bool PeerSocketClient::IsOpen() const {
  return socket_.IsOpen();
}

uint16_t PeerSocketClient::LocalPort() const {
  return socket_.LocalPort();
}

bool PeerSocketClient::AddObserver(PeerSocketObserver* observer) {
  platform::MutexLock hold(&runLock_);
  // Refused while running because the threads walk observers_ without a lock.
  if (running_ || !observer)
    return false;
  observers_.push_back(observer);
  return true;
}

bool PeerSocketClient::Start() {
  platform::MutexLock hold(&runLock_);
  if (running_)
    return true;
  if (!socket_.IsOpen())
    return false;
  {
    platform::MutexLock wait(&waitLock_);
    // Cleared so that WaitFor does not return false at once after an earlier Stop.
    stopping_ = false;
  }
  running_ = true;
  // The time-out counts from Start, not from the zero held before any datagram.
  lastReceiveMs_ = SystemTimeMs();
  try {
    pingThread_ = std::thread(&PeerSocketClient::PingThread, this);
    receiveThread_ = std::thread(&PeerSocketClient::ReceiveThread, this);
    timeoutThread_ = std::thread(&PeerSocketClient::TimeoutThread, this);
  } catch (const std::system_error& error) {
    console_.Print("can not start client threads %d \n", error.code().value());
    // JoinThreads clears running_ and joins whichever threads did start.
    JoinThreads();
    return false;
  }
  int32_t port;
  {
    platform::MutexLock id(&idLock_);
    port = config_.port;
  }
  console_.Print("start at port %d \n", port);
  return true;
}

void PeerSocketClient::Stop() {
  platform::MutexLock hold(&runLock_);
  JoinThreads();
}

void PeerSocketClient::JoinThreads() {
  running_ = false;
  {
    platform::MutexLock wait(&waitLock_);
    // Set under waitLock_ so a thread between its predicate check and its wait cannot miss the
    // notify.
    stopping_ = true;
  }
  wake_.notify_all();
  socket_.Wake();
  for (std::thread* thread : {&pingThread_, &receiveThread_, &timeoutThread_}) {
    if (thread->joinable())
      thread->join();
  }
}

bool PeerSocketClient::WaitFor(int64_t ms) {
  platform::MutexLock wait(&waitLock_);
  wait.WaitFor(&wake_, std::chrono::milliseconds(ms),
               [this]() REQUIRES(waitLock_) { return stopping_; });
  return !stopping_;
}

void PeerSocketClient::PingThread() {
  // The first pass pings at once; later ones wait out the interval, e.g. last ping at 1000 ms and
  // now 1200 ms waits 300 ms, then loops to check again.
  int64_t lastPingMs = 0;
  bool first = true;
  while (running_) {
    int64_t now = SystemTimeMs();
    int64_t due = lastPingMs + kPingIntervalMs;
    if (!first && now < due) {
      if (!WaitFor(due - now))
        break;
      continue;
    }
    first = false;
    lastPingMs = now;
    SendPing();
  }
}

void PeerSocketClient::SendPing() {
  PingPacket ping;
  {
    platform::MutexLock hold(&idLock_);
    std::memcpy(ping.sessionId, config_.sessionId, sizeof ping.sessionId);
  }
  // Only the ping thread touches the counter; loss_ comes from ExchangeMeasures, bandwidth_ from
  // the receive thread, rto_ and rtt_ from the last answer.
  ping.sequence = pingSequence_++;
  ping.loss = loss_;
  ping.bandwidth = bandwidth_;
  ping.rto = rto_;
  ping.rtt = rtt_;
  ping.sendTimeMs = SystemTimeMs();
  uint8_t datagram[PingPacket::kSize];
  ping.Encode(datagram);
  SendTo(sizeof datagram, datagram);
}

void PeerSocketClient::ReceiveThread() {
  windowStartMs_ = SystemTimeMs();
  byteCount_ = 0;
  while (running_)
    Receive();
}

void PeerSocketClient::Receive() {
  int ready = socket_.Wait(kReceiveWaitMs);
  if (ready <= 0)
    return;  // time-out, stop, or an error the next pass sees again
  uint8_t buffer[kMaxDatagramSize] = {};
  platform::Ipv4Endpoint from;
  int received = socket_.ReceiveFrom(buffer, sizeof buffer, &from);
  uint32_t error = received < 0 ? platform::GetLastError() : 0;
  // A failed receive skips the sender check and is reported below with the error saved just after
  // it.
  if (received >= 0 && from != server_)
    return;  // only the server's datagrams are taken
  // A runt from the server reaches every observer with error 0.
  if (received < static_cast<int>(kMinDatagramSize)) {
    for (PeerSocketObserver* observer : observers_) {
      observer->OnPeerSocketError(static_cast<int>(error), "");
    }
    return;
  }
  int64_t now = SystemTimeMs();
  lastReceiveMs_ = now;
  // Each datagram counts 16 bytes over its payload; once more than 500 ms have passed the count is
  // doubled into bandwidth_, e.g. three 984-byte datagrams give 3000 bytes and a bandwidth of
  // 6000.
  byteCount_ += received + kOverheadBytes;
  if (now - windowStartMs_ > kBandwidthWindowMs) {
    bandwidth_ = static_cast<int32_t>(byteCount_ * 2);
    byteCount_ = 0;
    windowStartMs_ = now;
  }
  size_t length = static_cast<size_t>(received);
  switch (ControlPacket::Classify(buffer, length)) {
    case DatagramKind::kPing:
      HandleAnswer(buffer, length);
      break;
    case DatagramKind::kProbe:
      break;  // this client sends no probes: nothing to record
    default:
      for (PeerSocketObserver* observer : observers_)
        observer->OnPeerSocketData(received, buffer);
      break;
  }
}

void PeerSocketClient::HandleAnswer(const uint8_t* buffer, size_t length) {
  PingPacket answer = PingPacket::Decode(buffer, length);
  int64_t now = SystemTimeMs();
  // The server echoes the ping with its own loss and bandwidth written in, so sendTimeMs is this
  // client's clock: sent at 5000 and answered at 5040 gives an rtt of 40.
  int32_t rtt = static_cast<int32_t>(now - answer.sendTimeMs);
  int32_t rto = rtoEstimator_.Update(answer.sendTimeMs, now);
  rtt_ = rtt;
  rto_ = rto;
  NetworkStats stats;
  stats.bandwidth = answer.bandwidth;
  stats.loss = answer.loss;
  stats.rtt = rtt;
  stats.rto = rto;
  for (PeerSocketObserver* observer : observers_)
    observer->OnPeerNetworkStats(&stats);
}

void PeerSocketClient::TimeoutThread() {
  int64_t timeout;
  {
    platform::MutexLock id(&idLock_);
    // Read once, so a later config change does not move this thread's deadline; a non-positive
    // time-out becomes 0.
    timeout = config_.timeoutMs > 0 ? config_.timeoutMs : 0;
  }
  while (running_) {
    int64_t now = SystemTimeMs();
    int64_t deadline = lastReceiveMs_.load() + timeout;
    if (now > deadline) {
      // Reported once, to the first observer only; the thread then ends and nothing more is timed
      // until Stop and Start.
      if (!observers_.empty())
        observers_.front()->OnPeerTimeout(0);
      return;
    }
    // The extra millisecond puts the next pass past the deadline, e.g. last receive 10000,
    // time-out 3000, now 12000 waits 1001 ms.
    if (!WaitFor(deadline - now + 1))
      return;
  }
}

void PeerSocketClient::SendTo(int length, const uint8_t* datagram) {
  if (socket_.SendTo(datagram, length, server_) < 0) {
    console_.PrintLimited(sendLine_, "send to failed %d \n",
                          static_cast<int>(platform::GetLastError()));
  }
}

bool PeerSocketClient::ExchangeMeasures(float loss, SocketMeasures* out) {
  // Stores the channel's loss for the next ping and hands back the latest figures; it always
  // returns true.
  loss_ = loss;
  if (out) {
    out->bandwidth = bandwidth_;
    out->rtt = rtt_;
    out->rto = rto_;
  }
  return true;
}

void PeerSocketClient::UpdateSessionId(const char* id) {
  platform::MutexLock hold(&idLock_);
  config_.SetSessionId(id);
}

}  // namespace Sarvon
