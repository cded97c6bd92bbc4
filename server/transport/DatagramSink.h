// Where a channel's datagrams go: the socket of its role, or a test's recorder.
#pragma once

#include <cstdint>

namespace Sarvon {

class DatagramSink {
 public:
  // Sends one datagram to the peer; failures are the sink's to report, the caller ignores them.
  // Called from any thread.
  virtual void SendDatagram(const uint8_t* data, int length) = 0;

 protected:
  ~DatagramSink() = default;
};

}  // namespace Sarvon
