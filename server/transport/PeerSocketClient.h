// The client-role UDP socket of the transport: the peer's side of the protocol. It pings the
// server every 500 ms with the session id and its own measurements (the loss its video channel
// measured, the bandwidth it receives, rto and rtt), takes the round trip and an rto from each
// answer, measures the bandwidth of what it receives, raises a time-out when the server goes
// silent, and hands every other datagram to its channels.
//
// It binds a port of its own before anything is received and takes datagrams only from the
// server's address; its ping clock and counter are its own.
//
// Threads: Start runs a ping thread, a receive thread and a time-out thread; Stop (and the
// destructor) ends and joins them. Observers are called on the receive thread (data, errors,
// statistics) and on the time-out thread (OnPeerTimeout, once, to the first observer); they must
// not call Stop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "platform/UdpSocket.h"
#include "server/transport/ChannelSocket.h"
#include "server/transport/ConsoleThrottle.h"
#include "server/transport/PingPacket.h"
#include "server/transport/RtoEstimator.h"
#include "server/transport/SocketConfig.h"
#include "server/transport/TransportConsole.h"

namespace Sarvon {

class PeerSocketClient final : public ChannelSocket {
 public:
  static constexpr int kSocketBufferSize = 0x2000000;  // 32 MiB each way
  static constexpr int kPingIntervalMs = 500;
  static constexpr int kBandwidthWindowMs = 500;
  static constexpr int kReceiveWaitMs = 10;
  static constexpr int kOverheadBytes = 16;  // counted per datagram in the bandwidth

  // config: the server's ip and port, the session id to present, the silence that times out.
  explicit PeerSocketClient(const SocketConfig& config);
  ~PeerSocketClient();
  PeerSocketClient(const PeerSocketClient&) = delete;
  PeerSocketClient& operator=(const PeerSocketClient&) = delete;

  // The process-wide client object (null until one is installed).
  static PeerSocketClient* Instance();
  // Installs a new process-wide object; one installed before is stopped and freed.
  static void SetInstance(std::unique_ptr<PeerSocketClient> client);

  // Creates the socket with its buffers and binds a free local port. False (printed with the
  // error) when it cannot.
  bool Open() EXCLUDES(runLock_);
  bool IsOpen() const;

  bool AddObserver(PeerSocketObserver* observer) override;
  // Starts the three threads; false when the socket is not open or a thread cannot start.
  bool Start() EXCLUDES(runLock_);
  // Ends and joins the threads. Safe to call more than once.
  void Stop() EXCLUDES(runLock_);

  // Sends one datagram to the server; a failure prints "send to failed".
  void SendTo(int length, const uint8_t* datagram);
  void SendDatagram(const uint8_t* data, int length) override { SendTo(length, data); }
  bool ExchangeMeasures(float loss, SocketMeasures* out) override;

  // Replaces the presented session id (first 10 characters, zero padded).
  void UpdateSessionId(const char* id) EXCLUDES(idLock_);

  // One receive pass: waits up to 10 ms and handles at most one datagram.
  void Receive();

  int32_t Bandwidth() const { return bandwidth_.load(); }
  int32_t Rtt() const { return rtt_.load(); }
  int32_t Rto() const { return rto_.load(); }
  uint16_t LocalPort() const;
  TransportConsole& Console() { return console_; }

 private:
  void PingThread();
  void ReceiveThread();
  void TimeoutThread() EXCLUDES(idLock_);
  void JoinThreads() REQUIRES(runLock_);
  bool WaitFor(int64_t ms) EXCLUDES(waitLock_);  // false once stopping
  void HandleAnswer(const uint8_t* buffer, size_t length);
  void SendPing() EXCLUDES(idLock_);

  // Only the session id changes after construction; the rest is read under the lock too.
  platform::Mutex idLock_;
  SocketConfig config_ GUARDED_BY(idLock_);
  platform::Ipv4Endpoint server_;
  TransportConsole console_;

  std::vector<PeerSocketObserver*> observers_;  // fixed while running
  platform::UdpSocket socket_;

  platform::Mutex runLock_ ACQUIRED_BEFORE(waitLock_);  // Open, Start and Stop
  std::atomic<bool> running_{false};
  // The threads wait on wake_ with it.
  platform::Mutex waitLock_;
  std::condition_variable wake_;
  bool stopping_ GUARDED_BY(waitLock_) = false;
  std::thread pingThread_ GUARDED_BY(runLock_);
  std::thread receiveThread_ GUARDED_BY(runLock_);
  std::thread timeoutThread_ GUARDED_BY(runLock_);

  RtoEstimator rtoEstimator_;  // receive thread
  std::atomic<int32_t> bandwidth_{0};
  std::atomic<float> loss_{0.0f};
  std::atomic<int32_t> rtt_{0};
  std::atomic<int32_t> rto_{0};
  int64_t windowStartMs_ = 0;  // receive thread
  int64_t byteCount_ = 0;      // receive thread
  std::atomic<int64_t> lastReceiveMs_{0};
  uint32_t pingSequence_ = 0;  // ping thread

  ConsoleThrottle sendLine_;
  ConsoleThrottle errorLine_;
};

}  // namespace Sarvon
