// One channel of the transport: one payload type with its delivery settings. It sends the
// frames given to it as fragments through the socket of its role and hands whole received
// frames to its PeerReciever; on a reliable channel it also acknowledges, resends and delivers
// in order (ReliableSender, ReliableReceiver), on an unacknowledged one each fragment goes once
// and only whole frames come out (PlainSender, PlainReceiver). It passes the socket's session
// events and statistics to its owner.
//
// Threads: Send on the callers' threads; the socket's threads call the PeerSocketObserver
// operations; a started reliable channel runs a resend thread (server role) or an
// acknowledgement thread (client role), each waking every 5 ms. Reset and Shutdown join them;
// the destructor shuts down. The socket must be stopped before the channel is destroyed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "server/transport/ChannelConfig.h"
#include "server/transport/ChannelSocket.h"
#include "server/transport/ConsoleThrottle.h"
#include "server/transport/MediaFrame.h"
#include "server/transport/PeerReciever.h"
#include "server/transport/PeerSocketObserver.h"
#include "server/transport/PlainReceiver.h"
#include "server/transport/PlainSender.h"
#include "server/transport/ReliableReceiver.h"
#include "server/transport/ReliableSender.h"
#include "server/transport/RtpTranscieverObserver.h"
#include "server/transport/TransportConsole.h"

namespace Sarvon {

class RRtpTransciever final : public PeerSocketObserver, private DatagramSink {
 public:
  static constexpr int32_t kInitialRtoMs = 200;
  // An rto learnt from the peer is kept within these bounds.
  static constexpr int32_t kMinRtoMs = 50;
  static constexpr int32_t kMaxRtoMs = 10000;

  enum SendResult : int { kSent = 0, kRingFull = -1, kWrongChannel = -2, kNotRunning = -3 };

  RRtpTransciever(const ChannelConfig& config, std::shared_ptr<PeerReciever> receiver);
  ~RRtpTransciever();
  RRtpTransciever(const RRtpTransciever&) = delete;
  RRtpTransciever& operator=(const RRtpTransciever&) = delete;

  // Joins the process-wide socket (the client's if one exists, else the server's) or creates
  // and installs the one of its role. False only when the client socket cannot be made.
  bool AttachToSocket();
  // Joins the given socket instead (which outlives the channel).
  bool AttachToSocket(ChannelSocket* socket);

  void SetOwner(RtpTranscieverObserver* owner) { owner_ = owner; }
  TransportConsole& Console() { return console_; }

  // One of SendResult.
  int Send(const MediaFrame* frame);
  bool Start() EXCLUDES(threadLock_);
  // Stops the threads, forgets every frame in flight (numbering starts at 0 again) and starts
  // again.
  void Reset() EXCLUDES(threadLock_);
  // Stops and joins the threads; Send refuses from then on.
  void Shutdown() EXCLUDES(threadLock_);

  const ChannelConfig& Config() const { return config_; }
  int32_t Rto() const { return rto_.load(); }
  // Sender's view, for PeerSender: bytes the ring can take, frames in flight.
  int FreeSendSpace() const;
  int32_t LastSentFrame() const;
  int32_t PeerLastDelivered() const;

  // PeerSocketObserver, on the socket's threads.
  void OnPeerAuthed(int code) override;
  int OnPeerSocketData(int length, const uint8_t* datagram) override;
  void OnPeerSocketError(int code, const char* text) override;
  void OnPeerNetworkStats(const NetworkStats* stats) override;
  void OnProberBwe(int estimate) override;
  void OnPeerTimeout(int code) override;
  void OnPeerClosed(int code) override;

 private:
  void SendDatagram(const uint8_t* data, int length) override;
  void StartThreads() REQUIRES(threadLock_);
  void StopThreads() REQUIRES(threadLock_);
  void ResendThread();
  void AckThread();
  bool WaitTick() EXCLUDES(tickLock_);  // waits 5 ms; false once stopping
  void OnLossSample(float averageLoss);
  bool IsVideo() const;

  const ChannelConfig config_;
  TransportConsole console_;
  const std::shared_ptr<PeerReciever> receiver_;
  std::atomic<RtpTranscieverObserver*> owner_{nullptr};
  std::atomic<ChannelSocket*> socket_{nullptr};

  std::atomic<bool> running_{false};
  std::atomic<int32_t> rto_{kInitialRtoMs};
  std::atomic<int32_t> bandwidth_{0};
  std::atomic<float> loss_{0.0f};
  std::atomic<int32_t> rtt_{0};
  std::atomic<int32_t> reportedRto_{0};
  std::atomic<int64_t> lastReportTick_{0};  // process clock

  std::unique_ptr<PlainSender> plainSender_;
  std::unique_ptr<PlainReceiver> plainReceiver_;
  std::unique_ptr<ReliableSender> reliableSender_;
  std::unique_ptr<ReliableReceiver> reliableReceiver_;

  platform::Mutex threadLock_ ACQUIRED_BEFORE(tickLock_);  // Start, Reset, Shutdown
  // The threads wait on tickWake_ with it.
  platform::Mutex tickLock_;
  std::condition_variable tickWake_;
  bool stopping_ GUARDED_BY(tickLock_) = false;
  std::thread resendThread_ GUARDED_BY(threadLock_);
  std::thread ackThread_ GUARDED_BY(threadLock_);

  ConsoleThrottle notRunningLine_;
  ConsoleThrottle errorLine_;
};

}  // namespace Sarvon
