// The transport's session object, and the only face its user sees: it holds the transport's
// configuration, creates channels and hands out a PeerSender and a PeerReciever for each,
// starts and resets them, replaces the session id in the sockets, and forwards the channels'
// events to one observer.
//
// The sockets are the process-wide objects of their role (PeerSocketServer, PeerSocketClient),
// created by the first channel. Start starts them and reports a socket that cannot start (a port
// in use) as a failure, logged as an ERROR with the error number.
//
// Threads: CreateChannel and SetObserver before Start, on the owner's thread; Start, ResetChannels
// and Shutdown on the owner's thread; the events arrive on the socket's threads. The destructor
// shuts down: it stops the sockets, joins every channel's threads and removes the process-wide
// sockets its channels are registered with.
#pragma once

#include <atomic>
#include <map>
#include <memory>

#include "server/transport/PeerConnectionObserver.h"
#include "server/transport/PeerReciever.h"
#include "server/transport/PeerSender.h"
#include "server/transport/RRtpTransciever.h"
#include "server/transport/RtpTranscieverObserver.h"
#include "server/transport/TransportConfig.h"

namespace Sarvon {

class PeerConnection final : public RtpTranscieverObserver {
 public:
  static std::unique_ptr<PeerConnection> Create(const TransportConfig& config);
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // Creates the channel of `payloadType` with its sender and receiver. False, touching nothing,
  // when its socket cannot be made.
  bool CreateChannel(int payloadType,
                     std::shared_ptr<PeerSender>& sender,
                     std::shared_ptr<PeerReciever>& receiver);
  void SetObserver(PeerConnectionObserver* observer) { observer_ = observer; }

  // Starts every channel in ascending payload type, then the sockets. False when a socket
  // cannot start.
  bool Start();
  // Resets every channel in ascending payload type.
  void ResetChannels();
  // Replaces the session id in the sockets (first 10 characters, zero padded).
  void UpdateSessionId(const char* id);
  // Stops the sockets and the channels' threads.
  void Shutdown();

  const TransportConfig& Config() const { return config_; }

  // RtpTranscieverObserver: forwarded to the observer (OnProbeBandwidth is not).
  void OnPeerTimeout(int code, PayloadType payloadType) override;
  void OnPeerClosed(int code, PayloadType payloadType) override;
  void OnPeerAuthed(int code, PayloadType payloadType) override;
  void OnProbeBandwidth(int estimate) override;
  void OnNetworkStats(float loss, int bandwidth, int rtt, int rto) override;
  void OnReceiveStats(float loss, int bandwidth, int rtt, int rto) override;

 private:
  explicit PeerConnection(const TransportConfig& config);

  const TransportConfig config_;
  std::atomic<PeerConnectionObserver*> observer_{nullptr};
  std::map<int, std::shared_ptr<PeerSender>> senders_;
  std::map<int, std::shared_ptr<PeerReciever>> receivers_;
  std::map<int, std::shared_ptr<RRtpTransciever>> channels_;
};

}  // namespace Sarvon
