// A test peer that speaks raw datagrams to a transport socket over loopback, on plain BSD
// sockets of its own (not the code under test). Bound to a free port of the given local
// loopback address (127.0.0.1 or 127.0.0.2).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Sarvon {
namespace test {

using Bytes = std::vector<uint8_t>;

class RawDatagramPeer {
 public:
  explicit RawDatagramPeer(const std::string& localIp = "127.0.0.1");
  ~RawDatagramPeer();
  RawDatagramPeer(const RawDatagramPeer&) = delete;
  RawDatagramPeer& operator=(const RawDatagramPeer&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  uint32_t Address() const { return address_; }  // host order
  uint16_t Port() const { return port_; }

  // Sends bytes to 127.0.0.1:port.
  bool Send(uint16_t port, const Bytes& bytes);
  // Waits up to timeoutMs for one datagram (of up to 64 KiB); false on time-out.
  bool Receive(Bytes* out, int timeoutMs = 5000);

  // A 42-byte ping with the given id (up to 10 characters, zero padded) and fields.
  static Bytes Ping(const std::string& sessionId,
                    uint32_t sequence,
                    float loss = 0.0f,
                    int32_t bandwidth = 0,
                    int32_t rto = 0,
                    int32_t rtt = 0);
  // A datagram whose first word is `word`, followed by `extra` bytes of 0xA5.
  static Bytes Word(uint32_t word, size_t extra);

 private:
  int fd_ = -1;
  uint32_t address_ = 0;
  uint16_t port_ = 0;
};

}  // namespace test
}  // namespace Sarvon
