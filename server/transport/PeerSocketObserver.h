// What a transport socket reports to its channels.
#pragma once

#include <cstdint>

#include "server/transport/NetworkStats.h"

namespace Sarvon {

class PeerSocketObserver {
 public:
  // A peer authenticated (code 0); raised on the first registered observer only.
  virtual void OnPeerAuthed(int code) = 0;
  // A datagram that is not a control datagram, from the authenticated peer.
  virtual int OnPeerSocketData(int length, const uint8_t* datagram) = 0;
  // A receive failed (also a runt or an over-long datagram).
  virtual void OnPeerSocketError(int code, const char* text) = 0;
  // Statistics carried by a ping (server) or a ping answer (client).
  virtual void OnPeerNetworkStats(const NetworkStats* stats) = 0;
  // A probe-based bandwidth estimate; no socket of this system raises it.
  virtual void OnProberBwe(int estimate) = 0;
  // The peer went silent (code 0); raised on the first registered observer only.
  virtual void OnPeerTimeout(int code) = 0;
  // The peer sent a close request (code 0).
  virtual void OnPeerClosed(int code) = 0;

 protected:
  ~PeerSocketObserver() = default;
};

}  // namespace Sarvon
