/*
 * Runs the server side of the exchange for one peer at a time. Start opens and binds the socket
 * and starts a receive thread and a keep-alive thread. Every datagram, whether read by Receive or
 * passed to HandleDatagram, goes through Dispatch, which answers pings (authenticating a sender
 * whose session id matches), answers probes and closes only from the authenticated peer, and
 * passes that peer's other data to every observer. eventLock_ is taken before sessionLock_, so
 * authentication, close and time-out are decided one at a time. Channels send through SendToPeer
 * under a shared lock on the socket.
 */
#include "server/transport/PeerSocketServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/Clock.h"
#include "platform/LastError.h"
#include "server/transport/ControlPacket.h"
#include "server/transport/PeerText.h"
#include "server/transport/PingPacket.h"
#include "server/transport/ProbePacket.h"

namespace Sarvon {
namespace {

platform::Mutex& InstanceLock() {
  static platform::Mutex lock;
  return lock;
}

std::unique_ptr<PeerSocketServer>& InstanceSlot() {
  static std::unique_ptr<PeerSocketServer> instance;
  return instance;
}

// Packs an endpoint into one atomic word with the 32-bit address above the 16-bit port, e.g.
// address 0x0A000001 and port 0x1388 give 0x0A0000011388; zero stands for no peer.
uint64_t Pack(const platform::Ipv4Endpoint& endpoint) {
  return (static_cast<uint64_t>(endpoint.address) << 16) | endpoint.port;
}

platform::Ipv4Endpoint Unpack(uint64_t packed) {
  return {static_cast<uint32_t>(packed >> 16), static_cast<uint16_t>(packed & 0xFFFF)};
}

}  // namespace

PeerSocketServer::PeerSocketServer(const SocketConfig& config) : config_(config) {}

PeerSocketServer::~PeerSocketServer() {
  Stop();
}

PeerSocketServer* PeerSocketServer::Instance() {
  platform::MutexLock hold(&InstanceLock());
  return InstanceSlot().get();
}

void PeerSocketServer::SetInstance(std::unique_ptr<PeerSocketServer> server) {
  // Moved out under the lock and destroyed only after it is released.
  std::unique_ptr<PeerSocketServer> previous;
  {
    platform::MutexLock hold(&InstanceLock());
    previous = std::move(InstanceSlot());
    InstanceSlot() = std::move(server);
  }
  // The previous object stops its threads and closes its socket as it goes.
}

bool PeerSocketServer::AddObserver(PeerSocketObserver* observer) {
  platform::MutexLock hold(&startLock_);
  // Refused while running because both threads walk observers_ without a lock.
  if (running_ || !observer)
    return false;
  observers_.push_back(observer);
  return true;
}

bool PeerSocketServer::Start() {
  platform::MutexLock hold(&startLock_);
  if (running_) {
    console_.Print("server already running \n");
    return true;
  }
  {
    // The writer lock keeps SendToPeer and Answer off the socket while it is being set up.
    platform::WriterLock socketHold(&socketLock_);
    if (!socket_.Open()) {
      console_.Print("can not create socket %d \n", static_cast<int>(platform::GetLastError()));
      return false;
    }
    // A failed non-blocking mode is only printed; the socket is still used.
    if (!socket_.SetNonBlocking())
      console_.Print("can not set nonblock mode \n");
    if (!socket_.SetReceiveBufferSize(kSocketBufferSize)) {
      console_.Print("setsockopt SO_RCVBUF %d \n", static_cast<int>(platform::GetLastError()));
      socket_.Close();
      return false;
    }
    if (!socket_.SetSendBufferSize(kSocketBufferSize)) {
      console_.Print("setsockopt SO_SNDBUF %d \n", static_cast<int>(platform::GetLastError()));
      socket_.Close();
      return false;
    }
    bool bound = false;
    if (config_.port < 0 || config_.port > 0xFFFF) {
      // An out-of-range port is never cast to 16 bits; the error set here gives the bind message a
      // code to print.
      platform::SetLastError(platform::kWsaEinval);
    } else {
      bound = socket_.Bind(config_.ip, static_cast<uint16_t>(config_.port));
    }
    if (!bound) {
      console_.Print("socket bind failed : %d \n", static_cast<int>(platform::GetLastError()));
      socket_.Close();
      return false;
    }
  }

  running_ = true;
  try {
    receiveThread_ = std::thread(&PeerSocketServer::ReceiveThread, this);
    watchThread_ = std::thread(&PeerSocketServer::KeepAliveThread, this);
  } catch (const std::system_error& error) {
    console_.Print("can not start socket threads %d \n", error.code().value());
    // StopThreads joins whichever thread started, before the socket is closed.
    StopThreads();
    platform::WriterLock socketHold(&socketLock_);
    socket_.Close();
    return false;
  }
  return true;
}

void PeerSocketServer::Stop() {
  platform::MutexLock hold(&startLock_);
  StopThreads();
  {
    // The session ends with the socket: a later Start waits for a new authentication.
    platform::MutexLock session(&sessionLock_);
    watchArmed_ = false;
    state_ = kPeerSocketNone;
    peer_ = platform::Ipv4Endpoint();
    peerPacked_ = 0;
  }
  platform::WriterLock socketHold(&socketLock_);
  socket_.Close();
}

void PeerSocketServer::StopThreads() {
  {
    platform::MutexLock session(&sessionLock_);
    // Cleared under sessionLock_, which the keep-alive thread holds from testing running_ until it
    // waits, so the notify cannot fall between the test and the wait.
    running_ = false;
  }
  watchWake_.notify_all();
  socket_.Wake();
  if (receiveThread_.joinable())
    receiveThread_.join();
  if (watchThread_.joinable())
    watchThread_.join();
}

void PeerSocketServer::ReceiveThread() {
  while (running_)
    Receive();
  console_.Print("sock server end recv \n");
}

void PeerSocketServer::Receive() {
  int ready = socket_.Wait(kSelectTimeoutMs);
  if (ready < 0) {
    console_.Print("select socket error:%d \n", static_cast<int>(platform::GetLastError()));
    return;
  }
  if (ready == 0)
    return;
  uint8_t buffer[kMaxDatagramSize] = {};
  platform::Ipv4Endpoint from;
  int received = socket_.ReceiveFrom(buffer, sizeof buffer, &from);
  uint32_t error = received < 0 ? platform::GetLastError() : 0;
  Dispatch(buffer, received, error, from);
}

void PeerSocketServer::HandleDatagram(const uint8_t* data,
                                      size_t length,
                                      const platform::Ipv4Endpoint& from) {
  uint8_t buffer[kMaxDatagramSize] = {};
  // At most the buffer's size is copied; a longer datagram is dispatched as a failed receive, e.g.
  // 2000 bytes copies 1500 and reports the message-size error to every observer.
  size_t copied = length < sizeof buffer ? length : sizeof buffer;
  if (data && copied)
    std::memcpy(buffer, data, copied);
  if (length > sizeof buffer) {
    Dispatch(buffer, -1, platform::kWsaEmsgsize, from);
  } else {
    Dispatch(buffer, static_cast<int>(length), 0, from);
  }
}

void PeerSocketServer::Dispatch(uint8_t* buffer,
                                int received,
                                uint32_t error,
                                const platform::Ipv4Endpoint& from) {
  if (received < static_cast<int>(kMinDatagramSize)) {
    // A runt is no failure of the socket: it carries no error number of its own.
    ReportReceiveError(received < 0 ? error : 0);
    return;
  }
  size_t length = static_cast<size_t>(received);
  DatagramKind kind = ControlPacket::Classify(buffer, length);
  // Pings are taken before the sender check because a ping is what authenticates a sender.
  if (kind == DatagramKind::kPing) {
    HandlePing(buffer, received, from);
    return;
  }
  // Needs the authenticated state and address, so after a close or time-out every probe, close and
  // data datagram is dropped until a new ping authenticates.
  if (!FromAuthenticatedPeer(from))
    return;  // dropped without a reply
  switch (kind) {
    case DatagramKind::kProbe: {
      uint8_t answer[ProbePacket::kAnswerSize];
      ProbePacket::WriteAnswer(buffer, length, answer);
      Answer(answer, sizeof answer, from);
      break;
    }
    case DatagramKind::kClose:
      HandleClose(buffer, received, from);
      break;
    default:
      for (PeerSocketObserver* observer : observers_)
        observer->OnPeerSocketData(received, buffer);
      break;
  }
}

void PeerSocketServer::ReportReceiveError(uint32_t error) {
  console_.PrintLimited(throttle_, "sock error %d\n", static_cast<int>(error));
  for (PeerSocketObserver* observer : observers_) {
    observer->OnPeerSocketError(static_cast<int>(error), "socket recv failed ");
  }
}

void PeerSocketServer::HandlePing(uint8_t* buffer, int length, const platform::Ipv4Endpoint& from) {
  PingPacket ping = PingPacket::Decode(buffer, static_cast<size_t>(length));
  if (!SessionIdAccepted(ping.sessionId)) {
    // Only a short prefix of what the peer sent: it may be a near miss of the real id.
    console_.PrintLimited(throttle_, "invalid client session %s \n",
                          SessionIdPrefix(ping.sessionId, PingPacket::kSessionIdSize).c_str());
    return;
  }

  // Held across the state change and the observer calls so an authentication cannot interleave
  // with a close or time-out; sessionLock_ is released before observers run, so they can call
  // State.
  platform::MutexLock events(&eventLock_);
  bool authenticated = false;
  bool fromPeer = true;
  {
    platform::MutexLock session(&sessionLock_);
    uint64_t now = platform::TickCount64();
    // Any other state (none, timed out, closed) lets a sender with the right id become the peer
    // and rearms the watch from the current tick.
    if (state_ != kPeerSocketAuthed) {
      state_ = kPeerSocketAuthed;
      peer_ = from;
      peerPacked_ = Pack(from);
      lastPingMs_ = now;
      watchArmed_ = true;
      authenticated = true;
    } else if (from == peer_) {
      lastPingMs_ = now;
    } else {
      // Answered below, but it keeps no one's session alive: a client whose address changed
      // is bound again once the old address times out.
      fromPeer = false;
    }
  }
  if (authenticated) {
    // Wakes the keep-alive thread, which waits without a deadline while the watch is disarmed.
    watchWake_.notify_all();
    if (!observers_.empty())
      observers_.front()->OnPeerAuthed(0);
  }
  if (fromPeer) {
    // Statistics reach observers only from the peer; another sender still gets its answer.
    NetworkStats stats = ping.Stats();
    for (PeerSocketObserver* observer : observers_)
      observer->OnPeerNetworkStats(&stats);
  }
  // The ping is answered in place: the server's loss and bandwidth are written into the received
  // bytes and the datagram goes back to whichever address sent it.
  PingPacket::WriteAnswerValues(buffer, loss_, bandwidth_);
  Answer(buffer, length, from);
}

void PeerSocketServer::HandleClose(uint8_t* buffer,
                                   int length,
                                   const platform::Ipv4Endpoint& from) {
  platform::MutexLock events(&eventLock_);
  // The session may have timed out since the sender was checked.
  if (!FromAuthenticatedPeer(from))
    return;
  {
    // Set first, so that the channels and the peer never see the old state after the close.
    // The watch stays armed: the time-out follows the last ping as before.
    platform::MutexLock session(&sessionLock_);
    state_ = kPeerSocketClosed;
  }
  for (PeerSocketObserver* observer : observers_)
    observer->OnPeerClosed(0);
  // The close request is echoed back as its answer.
  Answer(buffer, length, from);
}

void PeerSocketServer::KeepAliveThread() {
  platform::MutexLock session(&sessionLock_);
  while (running_) {
    if (!watchArmed_) {
      session.Wait(&watchWake_);
      continue;
    }
    // Read on every pass. E.g. time-out 5000, last ping 20000, now 23000 waits 2001 ms, and the
    // next pass finds now past 25000.
    uint64_t timeout = config_.timeoutMs > 0 ? static_cast<uint64_t>(config_.timeoutMs) : 0;
    uint64_t now = platform::TickCount64();
    uint64_t deadline = lastPingMs_ + timeout;
    if (now > deadline) {
      // Released because RaiseTimeoutIfDue takes eventLock_, which must come before sessionLock_.
      session.Unlock();
      RaiseTimeoutIfDue();
      session.Lock();
      continue;
    }
    session.WaitFor(&watchWake_, std::chrono::milliseconds(deadline - now + 1));
  }
}

void PeerSocketServer::RaiseTimeoutIfDue() {
  platform::MutexLock events(&eventLock_);
  {
    platform::MutexLock session(&sessionLock_);
    uint64_t timeout = config_.timeoutMs > 0 ? static_cast<uint64_t>(config_.timeoutMs) : 0;
    // A ping may have arrived, or Stop begun, while this thread waited for the event lock.
    if (!running_ || !watchArmed_ || platform::TickCount64() - lastPingMs_ <= timeout)
      return;
    // Disarming sends the keep-alive thread back to waiting for the next authentication.
    watchArmed_ = false;
    state_ = kPeerSocketTimedOut;
  }
  if (!observers_.empty())
    observers_.front()->OnPeerTimeout(0);
}

bool PeerSocketServer::FromAuthenticatedPeer(const platform::Ipv4Endpoint& from) const {
  platform::MutexLock session(&sessionLock_);
  return state_ == kPeerSocketAuthed && from == peer_;
}

bool PeerSocketServer::SessionIdAccepted(const char* received) const {
  platform::MutexLock hold(&idLock_);
  if (config_.sessionId[0] == '\0')
    return false;                // an unset or empty id accepts no one
  unsigned char difference = 0;  // compared in full, so timing tells nothing about the id
  for (size_t i = 0; i < SocketConfig::kSessionIdSize; ++i) {
    // Differences are ORed over all kSessionIdSize bytes, so the result is zero only when every
    // byte matches.
    difference |= static_cast<unsigned char>(config_.sessionId[i] ^ received[i]);
  }
  return difference == 0;
}

void PeerSocketServer::UpdateSessionId(const char* id) {
  // Padded first so it is compared with the stored id in stored form; an unchanged id keeps the
  // session.
  SocketConfig padded;
  padded.SetSessionId(id);
  {
    platform::MutexLock hold(&idLock_);
    if (std::equal(padded.sessionId, padded.sessionId + SocketConfig::kSessionIdSize,
                   config_.sessionId))
      return;
    config_.SetSessionId(id);
  }
  // A new id is a new client's: the old session ends here, so that the new client is let in at
  // its first ping instead of after the old one's time-out.
  platform::MutexLock events(&eventLock_);
  // Taken after idLock_ is released, in the usual eventLock_-then-sessionLock_ order; no notify is
  // sent, so the keep-alive thread sees the disarmed watch only when it next wakes.
  platform::MutexLock session(&sessionLock_);
  watchArmed_ = false;
  state_ = kPeerSocketNone;
  peer_ = platform::Ipv4Endpoint();
  peerPacked_ = 0;
}

void PeerSocketServer::Answer(const uint8_t* data, int length, const platform::Ipv4Endpoint& to) {
  // The reader lock keeps Stop from closing the socket during a send.
  platform::ReaderLock hold(&socketLock_);
  if (socket_.IsOpen())
    socket_.SendTo(data, length, to);  // failures are ignored
}

int PeerSocketServer::SendToPeer(const uint8_t* data, int length) {
  platform::ReaderLock hold(&socketLock_);
  if (!socket_.IsOpen()) {
    platform::SetLastError(platform::kWsaEnotsock);
    return -1;
  }
  // The atomic copy lets channel threads send without sessionLock_; all zero means no peer has
  // authenticated since construction or Stop.
  platform::Ipv4Endpoint peer = Unpack(peerPacked_.load());
  if (peer.address == 0 && peer.port == 0) {
    platform::SetLastError(platform::kWsaEaddrnotavail);
    return -1;
  }
  return socket_.SendTo(data, length, peer);
}

PeerSocketState PeerSocketServer::State() const {
  platform::MutexLock session(&sessionLock_);
  return state_;
}

platform::Ipv4Endpoint PeerSocketServer::PeerAddress() const {
  return Unpack(peerPacked_.load());
}

uint16_t PeerSocketServer::LocalPort() const {
  platform::ReaderLock hold(&socketLock_);
  return socket_.LocalPort();
}

void PeerSocketServer::SetConsoleSink(ConsoleSink sink) {
  console_.SetSink(std::move(sink));
}

}  // namespace Sarvon
