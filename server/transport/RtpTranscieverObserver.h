// What a channel reports to its owner (the transport's PeerConnection). The operations stay in
// this order. Called on the socket's receive thread, except OnPeerTimeout (the socket's
// keep-alive or time-out thread).
#pragma once

#include "server/transport/PayloadType.h"

namespace Sarvon {

class RtpTranscieverObserver {
 public:
  // The socket's session events (code 0) with the reporting channel's payload type.
  virtual void OnPeerTimeout(int code, PayloadType payloadType) = 0;
  virtual void OnPeerClosed(int code, PayloadType payloadType) = 0;
  virtual void OnPeerAuthed(int code, PayloadType payloadType) = 0;
  // Never raised: no socket of this system makes a probe-based estimate.
  virtual void OnProbeBandwidth(int estimate) = 0;
  // Statistics of a ping (server) or ping answer (client), on the video channels.
  virtual void OnNetworkStats(float loss, int bandwidth, int rtt, int rto) = 0;
  // The receiving video channel's measurements, at most once a second.
  virtual void OnReceiveStats(float loss, int bandwidth, int rtt, int rto) = 0;

 protected:
  ~RtpTranscieverObserver() = default;
};

}  // namespace Sarvon
