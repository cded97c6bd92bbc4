// The server-role UDP socket of the transport: one object per process, shared by every channel
// of the server role. It binds the transport's address, authenticates the single peer by the
// session id in its pings, remembers that peer's address as the destination of everything the
// channels send, answers pings, probes and close requests, hands every other datagram from the
// peer to the channels, and times the peer out when its pings stop.
//
// Threads: Start runs a receive thread and one keep-alive watch; Stop (and the destructor)
// ends and joins both. Observers are called on those two threads and must not call Stop.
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
#include "platform/ThreadAnnotations.h"
#include "platform/UdpSocket.h"
#include "server/transport/ChannelSocket.h"
#include "server/transport/ConsoleThrottle.h"
#include "server/transport/PeerSocketObserver.h"
#include "server/transport/SocketConfig.h"
#include "server/transport/TransportConsole.h"

namespace Sarvon {

enum PeerSocketState : int32_t {
  kPeerSocketNone = 0,
  kPeerSocketAuthed = 1,
  kPeerSocketTimedOut = 2,
  kPeerSocketClosed = 3,
};

class PeerSocketServer final : public ChannelSocket {
 public:
  static constexpr int kSocketBufferSize = 65536;
  static constexpr int kSelectTimeoutMs = 1100;

  // Where the socket's diagnostic lines go; standard output unless replaced.
  using ConsoleSink = std::function<void(const std::string& line)>;

  explicit PeerSocketServer(const SocketConfig& config);
  ~PeerSocketServer();
  PeerSocketServer(const PeerSocketServer&) = delete;
  PeerSocketServer& operator=(const PeerSocketServer&) = delete;

  // The process-wide server object (null until one is installed).
  static PeerSocketServer* Instance();
  // Installs a new process-wide object; one installed before is stopped and freed.
  static void SetInstance(std::unique_ptr<PeerSocketServer> server);

  // Registers a channel; the first one registered gets the authentication and time-out
  // events. Only before Start: returns false while running.
  bool AddObserver(PeerSocketObserver* observer) override;

  // Opens, configures and binds the socket and starts the receive thread and the keep-alive
  // watch. True when running (also when it already was).
  bool Start();
  // Ends and joins both threads and closes the socket. Safe to call more than once.
  void Stop();

  // One receive pass: waits up to 1.1 s for a datagram and handles at most one.
  void Receive();
  // Handles one datagram as the receive pass does after receiving it from `from`: a length
  // above 1500 is an over-long datagram, below 5 a runt. Answers go out on the socket when
  // it is open.
  void HandleDatagram(const uint8_t* data, size_t length, const platform::Ipv4Endpoint& from);

  // Replaces the expected session id (first 10 characters, zero padded). A different id ends
  // the session of the authenticated peer (no event is raised): the next ping with the new id
  // authenticates. Not from an observer.
  void UpdateSessionId(const char* id);

  // Sends one datagram to the authenticated peer; the length sent or -1 with the last error
  // set (no socket, or no peer yet).
  int SendToPeer(const uint8_t* data, int length);
  // ChannelSocket: SendToPeer with its result ignored.
  void SendDatagram(const uint8_t* data, int length) override { SendToPeer(data, length); }

  bool IsRunning() const { return running_.load(); }
  PeerSocketState State() const;
  // The authenticated peer's address (all zero before the first authentication).
  platform::Ipv4Endpoint PeerAddress() const;
  // The bound port (0 while not running).
  uint16_t LocalPort() const;

  void SetConsoleSink(ConsoleSink sink);

 private:
  void ReceiveThread();
  void KeepAliveThread();
  void StopThreads() REQUIRES(startLock_);
  void RaiseTimeoutIfDue();

  // Handles a received datagram held in a cleared 1500-byte buffer; received < 0 is a failed
  // receive with `error`.
  void Dispatch(uint8_t* buffer, int received, uint32_t error, const platform::Ipv4Endpoint& from);
  void HandlePing(uint8_t* buffer, int length, const platform::Ipv4Endpoint& from);
  void HandleClose(uint8_t* buffer, int length, const platform::Ipv4Endpoint& from);
  void ReportReceiveError(uint32_t error);
  bool FromAuthenticatedPeer(const platform::Ipv4Endpoint& from) const;
  bool SessionIdAccepted(const char* received) const;
  void Answer(const uint8_t* data, int length, const platform::Ipv4Endpoint& to);

  SocketConfig config_;
  mutable platform::Mutex idLock_;  // config_.sessionId

  std::vector<PeerSocketObserver*> observers_;  // fixed while running

  platform::Mutex startLock_;  // Start and Stop
  std::atomic<bool> running_{false};
  platform::UdpSocket socket_;
  // Senders share it; opening and closing the socket take it alone. The receive thread uses the
  // socket without it: the socket is opened before that thread starts and closed after it ends.
  mutable platform::SharedMutex socketLock_;
  std::thread receiveThread_ GUARDED_BY(startLock_);
  std::thread watchThread_ GUARDED_BY(startLock_);

  // Session events (authentication, close, time-out) are decided and delivered one at a time.
  platform::Mutex eventLock_ ACQUIRED_BEFORE(sessionLock_);
  // Session state; the watch waits on watchWake_ with it.
  mutable platform::Mutex sessionLock_;
  std::condition_variable watchWake_;
  PeerSocketState state_ GUARDED_BY(sessionLock_) = kPeerSocketNone;
  // Monotonic time of the last ping that kept the session alive.
  uint64_t lastPingMs_ GUARDED_BY(sessionLock_) = 0;
  // An authentication arms the watch, a time-out disarms it.
  bool watchArmed_ GUARDED_BY(sessionLock_) = false;
  platform::Ipv4Endpoint peer_ GUARDED_BY(sessionLock_);
  // The peer address packed as (address << 16 | port) for senders on other threads.
  std::atomic<uint64_t> peerPacked_{0};

  // What the server writes into ping answers; nothing measures them on this side.
  float loss_ = 0.0f;
  int32_t bandwidth_ = 0;

  TransportConsole console_;
  // Lines caused by unauthenticated datagrams: at most one a second, with the count held back.
  ConsoleThrottle throttle_;
};

}  // namespace Sarvon
