// What the transport's PeerConnection reports to its user (the UDP-mode conductor, or a client):
// the channels' events, forwarded unchanged, on the threads of RtpTranscieverObserver.
#pragma once

#include "server/transport/PayloadType.h"

namespace Sarvon {

class PeerConnectionObserver {
 public:
  // code is 0; payloadType names the channel that reported.
  virtual void OnPeerTimeout(int code, PayloadType payloadType) = 0;
  virtual void OnPeerClosed(int code, PayloadType payloadType) = 0;
  virtual void OnPeerAuthed(int code, PayloadType payloadType) = 0;
  virtual void OnProbeBandwidth(int estimate) = 0;
  virtual void OnNetworkStats(float loss, int bandwidth, int rtt, int rto) = 0;
  virtual void OnReceiveStats(float loss, int bandwidth, int rtt, int rto) = 0;

 protected:
  ~PeerConnectionObserver() = default;
};

}  // namespace Sarvon
