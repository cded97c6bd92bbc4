// What a channel needs of the socket of its role (PeerSocketServer or PeerSocketClient): to be
// registered for the socket's events and datagrams, to send to the peer, and, on the client
// side, to trade measurements with the video channel.
//
// The socket calls its observers on its own threads; it must be stopped before a registered
// channel is destroyed.
#pragma once

#include <cstdint>

#include "server/transport/DatagramSink.h"
#include "server/transport/PeerSocketObserver.h"

namespace Sarvon {

// What the client socket measures, as a channel reads it.
struct SocketMeasures {
  int32_t bandwidth = 0;  // bytes per second received
  int32_t rtt = 0;        // ms, from the last ping answer
  int32_t rto = 0;        // ms, 0 until the first ping answer
};

class ChannelSocket : public DatagramSink {
 public:
  // Registers a channel; false once the socket runs (the list is fixed from then on).
  virtual bool AddObserver(PeerSocketObserver* observer) = 0;

  // The client socket keeps the loss its video channel measured (it goes out in its pings)
  // and hands back its own measures; true then. The server socket measures nothing: false.
  virtual bool ExchangeMeasures(float loss, SocketMeasures* out) {
    (void)loss;
    (void)out;
    return false;
  }

 protected:
  ~ChannelSocket() = default;
};

}  // namespace Sarvon
