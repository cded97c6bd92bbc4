#include "server/transport/PeerSocketServer.h"

#include <chrono>
#include <cstdarg>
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

std::mutex& InstanceLock() {
  static std::mutex lock;
  return lock;
}

std::unique_ptr<PeerSocketServer>& InstanceSlot() {
  static std::unique_ptr<PeerSocketServer> instance;
  return instance;
}

uint64_t Pack(const platform::Ipv4Endpoint& endpoint) {
  return (static_cast<uint64_t>(endpoint.address) << 16) | endpoint.port;
}

platform::Ipv4Endpoint Unpack(uint64_t packed) {
  return {static_cast<uint32_t>(packed >> 16), static_cast<uint16_t>(packed & 0xFFFF)};
}

std::string Format(const char* format, va_list args) {
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  return line;
}

}  // namespace

PeerSocketServer::PeerSocketServer(const SocketConfig& config) : m_config(config) {}

PeerSocketServer::~PeerSocketServer() { Stop(); }

PeerSocketServer* PeerSocketServer::Instance() {
  std::lock_guard<std::mutex> hold(InstanceLock());
  return InstanceSlot().get();
}

void PeerSocketServer::SetInstance(std::unique_ptr<PeerSocketServer> server) {
  std::unique_ptr<PeerSocketServer> previous;
  {
    std::lock_guard<std::mutex> hold(InstanceLock());
    previous = std::move(InstanceSlot());
    InstanceSlot() = std::move(server);
  }
  // The previous object stops its threads and closes its socket as it goes.
}

bool PeerSocketServer::AddObserver(PeerSocketObserver* observer) {
  std::lock_guard<std::mutex> hold(m_startLock);
  if (m_running || !observer) return false;
  m_observers.push_back(observer);
  return true;
}

bool PeerSocketServer::Start() {
  std::lock_guard<std::mutex> hold(m_startLock);
  if (m_running) {
    Print("server already running \n");
    return true;
  }
  std::unique_lock<std::shared_mutex> socketHold(m_socketLock);
  if (!m_socket.Open()) {
    Print("can not create socket %d \n", static_cast<int>(platform::GetLastError()));
    return false;
  }
  if (!m_socket.SetNonBlocking()) Print("can not set nonblock mode \n");
  if (!m_socket.SetReceiveBufferSize(kSocketBufferSize)) {
    Print("setsockopt SO_RCVBUF %d \n", static_cast<int>(platform::GetLastError()));
    m_socket.Close();
    return false;
  }
  if (!m_socket.SetSendBufferSize(kSocketBufferSize)) {
    Print("setsockopt SO_SNDBUF %d \n", static_cast<int>(platform::GetLastError()));
    m_socket.Close();
    return false;
  }
  bool bound = false;
  if (m_config.port < 0 || m_config.port > 0xFFFF) {
    platform::SetLastError(platform::kWsaEinval);
  } else {
    bound = m_socket.Bind(m_config.ip, static_cast<uint16_t>(m_config.port));
  }
  if (!bound) {
    Print("socket bind failed : %d \n", static_cast<int>(platform::GetLastError()));
    m_socket.Close();
    return false;
  }
  socketHold.unlock();

  m_running = true;
  try {
    m_receiveThread = std::thread(&PeerSocketServer::ReceiveThread, this);
    m_watchThread = std::thread(&PeerSocketServer::KeepAliveThread, this);
  } catch (const std::system_error& error) {
    Print("can not start socket threads %d \n", error.code().value());
    StopThreads();
    socketHold.lock();
    m_socket.Close();
    return false;
  }
  return true;
}

void PeerSocketServer::Stop() {
  std::lock_guard<std::mutex> hold(m_startLock);
  StopThreads();
  {
    // The session ends with the socket: a later Start waits for a new authentication.
    std::lock_guard<std::mutex> session(m_sessionLock);
    m_watchArmed = false;
    m_state = kPeerSocketNone;
    m_peer = platform::Ipv4Endpoint();
    m_peerPacked = 0;
  }
  std::unique_lock<std::shared_mutex> socketHold(m_socketLock);
  m_socket.Close();
}

void PeerSocketServer::StopThreads() {
  {
    std::lock_guard<std::mutex> session(m_sessionLock);
    m_running = false;
  }
  m_watchWake.notify_all();
  m_socket.Wake();
  if (m_receiveThread.joinable()) m_receiveThread.join();
  if (m_watchThread.joinable()) m_watchThread.join();
}

void PeerSocketServer::ReceiveThread() {
  while (m_running) Receive();
  Print("sock server end recv \n");
}

void PeerSocketServer::Receive() {
  int ready = m_socket.Wait(kSelectTimeoutMs);
  if (ready < 0) {
    Print("select socket error:%d \n", static_cast<int>(platform::GetLastError()));
    return;
  }
  if (ready == 0) return;
  uint8_t buffer[kMaxDatagramSize] = {};
  platform::Ipv4Endpoint from;
  int received = m_socket.ReceiveFrom(buffer, sizeof buffer, &from);
  uint32_t error = received < 0 ? platform::GetLastError() : 0;
  Dispatch(buffer, received, error, from);
}

void PeerSocketServer::HandleDatagram(const uint8_t* data, size_t length,
                                      const platform::Ipv4Endpoint& from) {
  uint8_t buffer[kMaxDatagramSize] = {};
  size_t copied = length < sizeof buffer ? length : sizeof buffer;
  if (data && copied) std::memcpy(buffer, data, copied);
  if (length > sizeof buffer) {
    Dispatch(buffer, -1, platform::kWsaEmsgsize, from);
  } else {
    Dispatch(buffer, static_cast<int>(length), 0, from);
  }
}

void PeerSocketServer::Dispatch(uint8_t* buffer, int received, uint32_t error,
                                const platform::Ipv4Endpoint& from) {
  if (received < static_cast<int>(kMinDatagramSize)) {
    // A runt is no failure of the socket: it carries no error number of its own.
    ReportReceiveError(received < 0 ? error : 0);
    return;
  }
  size_t length = static_cast<size_t>(received);
  DatagramKind kind = ControlPacket::Classify(buffer, length);
  if (kind == DatagramKind::kPing) {
    HandlePing(buffer, received, from);
    return;
  }
  if (!FromAuthenticatedPeer(from)) return;  // dropped without a reply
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
      for (PeerSocketObserver* observer : m_observers) observer->OnPeerSocketData(received, buffer);
      break;
  }
}

void PeerSocketServer::ReportReceiveError(uint32_t error) {
  PrintThrottled("sock error %d\n", static_cast<int>(error));
  for (PeerSocketObserver* observer : m_observers) {
    observer->OnPeerSocketError(static_cast<int>(error), "socket recv failed ");
  }
}

void PeerSocketServer::HandlePing(uint8_t* buffer, int length, const platform::Ipv4Endpoint& from) {
  PingPacket ping = PingPacket::Decode(buffer, static_cast<size_t>(length));
  if (!SessionIdAccepted(ping.sessionId)) {
    // Only a short prefix of what the peer sent: it may be a near miss of the real id.
    PrintThrottled("invalid client session %s \n",
                   SessionIdPrefix(ping.sessionId, PingPacket::kSessionIdSize).c_str());
    return;
  }

  std::lock_guard<std::mutex> events(m_eventLock);
  bool authenticated = false;
  bool fromPeer = true;
  {
    std::lock_guard<std::mutex> session(m_sessionLock);
    uint64_t now = platform::TickCount64();
    if (m_state != kPeerSocketAuthed) {
      m_state = kPeerSocketAuthed;
      m_peer = from;
      m_peerPacked = Pack(from);
      m_lastPingMs = now;
      m_watchArmed = true;
      authenticated = true;
    } else if (from == m_peer) {
      m_lastPingMs = now;
    } else {
      // Answered below, but it keeps no one's session alive: a client whose address changed
      // is bound again once the old address times out.
      fromPeer = false;
    }
  }
  if (authenticated) {
    m_watchWake.notify_all();
    if (!m_observers.empty()) m_observers.front()->OnPeerAuthed(0);
  }
  if (fromPeer) {
    NetworkStats stats = ping.Stats();
    for (PeerSocketObserver* observer : m_observers) observer->OnPeerNetworkStats(&stats);
  }
  PingPacket::WriteAnswerValues(buffer, m_loss, m_bandwidth);
  Answer(buffer, length, from);
}

void PeerSocketServer::HandleClose(uint8_t* buffer, int length, const platform::Ipv4Endpoint& from) {
  std::lock_guard<std::mutex> events(m_eventLock);
  // The session may have timed out since the sender was checked.
  if (!FromAuthenticatedPeer(from)) return;
  {
    // Set first, so that the channels and the peer never see the old state after the close.
    // The watch stays armed: the time-out follows the last ping as before.
    std::lock_guard<std::mutex> session(m_sessionLock);
    m_state = kPeerSocketClosed;
  }
  for (PeerSocketObserver* observer : m_observers) observer->OnPeerClosed(0);
  Answer(buffer, length, from);
}

void PeerSocketServer::KeepAliveThread() {
  std::unique_lock<std::mutex> session(m_sessionLock);
  while (m_running) {
    if (!m_watchArmed) {
      m_watchWake.wait(session);
      continue;
    }
    uint64_t timeout = m_config.timeoutMs > 0 ? static_cast<uint64_t>(m_config.timeoutMs) : 0;
    uint64_t now = platform::TickCount64();
    uint64_t deadline = m_lastPingMs + timeout;
    if (now > deadline) {
      session.unlock();
      RaiseTimeoutIfDue();
      session.lock();
      continue;
    }
    m_watchWake.wait_for(session, std::chrono::milliseconds(deadline - now + 1));
  }
}

void PeerSocketServer::RaiseTimeoutIfDue() {
  std::lock_guard<std::mutex> events(m_eventLock);
  {
    std::lock_guard<std::mutex> session(m_sessionLock);
    uint64_t timeout = m_config.timeoutMs > 0 ? static_cast<uint64_t>(m_config.timeoutMs) : 0;
    // A ping may have arrived, or Stop begun, while this thread waited for the event lock.
    if (!m_running || !m_watchArmed || platform::TickCount64() - m_lastPingMs <= timeout) return;
    m_watchArmed = false;
    m_state = kPeerSocketTimedOut;
  }
  if (!m_observers.empty()) m_observers.front()->OnPeerTimeout(0);
}

bool PeerSocketServer::FromAuthenticatedPeer(const platform::Ipv4Endpoint& from) const {
  std::lock_guard<std::mutex> session(m_sessionLock);
  return m_state == kPeerSocketAuthed && from == m_peer;
}

bool PeerSocketServer::SessionIdAccepted(const char* received) const {
  std::lock_guard<std::mutex> hold(m_idLock);
  if (m_config.sessionId[0] == '\0') return false;  // an unset or empty id accepts no one
  unsigned char difference = 0;  // compared in full, so timing tells nothing about the id
  for (size_t i = 0; i < SocketConfig::kSessionIdSize; ++i) {
    difference |= static_cast<unsigned char>(m_config.sessionId[i] ^ received[i]);
  }
  return difference == 0;
}

void PeerSocketServer::UpdateSessionId(const char* id) {
  std::lock_guard<std::mutex> hold(m_idLock);
  m_config.SetSessionId(id);
}

void PeerSocketServer::Answer(const uint8_t* data, int length, const platform::Ipv4Endpoint& to) {
  std::shared_lock<std::shared_mutex> hold(m_socketLock);
  if (m_socket.IsOpen()) m_socket.SendTo(data, length, to);  // failures are ignored
}

int PeerSocketServer::SendToPeer(const uint8_t* data, int length) {
  std::shared_lock<std::shared_mutex> hold(m_socketLock);
  if (!m_socket.IsOpen()) {
    platform::SetLastError(platform::kWsaEnotsock);
    return -1;
  }
  platform::Ipv4Endpoint peer = Unpack(m_peerPacked.load());
  if (peer.address == 0 && peer.port == 0) {
    platform::SetLastError(platform::kWsaEaddrnotavail);
    return -1;
  }
  return m_socket.SendTo(data, length, peer);
}

PeerSocketState PeerSocketServer::State() const {
  std::lock_guard<std::mutex> session(m_sessionLock);
  return m_state;
}

platform::Ipv4Endpoint PeerSocketServer::PeerAddress() const { return Unpack(m_peerPacked.load()); }

uint16_t PeerSocketServer::LocalPort() const {
  std::shared_lock<std::shared_mutex> hold(m_socketLock);
  return m_socket.LocalPort();
}

void PeerSocketServer::SetConsoleSink(ConsoleSink sink) {
  std::lock_guard<std::mutex> hold(m_consoleLock);
  m_console = std::move(sink);
}

void PeerSocketServer::Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = Format(format, args);
  va_end(args);
  std::lock_guard<std::mutex> hold(m_consoleLock);
  if (m_console) {
    m_console(line);
  } else {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  }
}

void PeerSocketServer::PrintThrottled(const char* format, ...) {
  int suppressed = 0;
  if (!m_throttle.Allow(platform::TickCount64(), &suppressed)) return;
  va_list args;
  va_start(args, format);
  std::string line = Format(format, args);
  va_end(args);
  Print("%s", ConsoleThrottle::WithSuppressedCount(line, suppressed).c_str());
}

}  // namespace Sarvon
