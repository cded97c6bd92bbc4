#include "server/transport/tests/support/RawDatagramPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>

namespace Sarvon {
namespace test {

RawDatagramPeer::RawDatagramPeer(const std::string& localIp) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0)
    return;
  // Port 0 lets the kernel pick a free port; getsockname below reads back the port it picked.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // An unparsable address or a failed bind leaves fd_ at -1, so IsOpen reports false and the
  // address and port stay 0.
  if (inet_pton(AF_INET, localIp.c_str(), &local.sin_addr) != 1 ||
      ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  socklen_t size = sizeof local;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size);
  address_ = ntohl(local.sin_addr.s_addr);
  port_ = ntohs(local.sin_port);
}

RawDatagramPeer::~RawDatagramPeer() {
  if (fd_ >= 0)
    ::close(fd_);
}

// True only when the whole datagram went out in one sendto.
bool RawDatagramPeer::Send(uint16_t port, const Bytes& bytes) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                  sizeof to) == static_cast<ssize_t>(bytes.size());
}

bool RawDatagramPeer::Receive(Bytes* out, int timeoutMs) {
  pollfd poller{fd_, POLLIN, 0};
  if (::poll(&poller, 1, timeoutMs) != 1)
    return false;
  // The buffer is first sized to the largest UDP payload so no datagram is cut, then shrunk to the
  // received size; an empty datagram yields true with an empty out.
  out->assign(65536, 0);
  ssize_t received = ::recv(fd_, out->data(), out->size(), 0);
  if (received < 0)
    return false;
  out->resize(static_cast<size_t>(received));
  return true;
}

namespace {

// Writes the word least significant byte first: 0x01020304 at offset 0 gives 04 03 02 01.
void Put32(Bytes* bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    (*bytes)[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// Layout: words at 0, 4, 8 and 12, the id in bytes 16 to 25, then loss, bandwidth, rto and rtt at
// 26, 30, 34 and 38, ending at byte 42.
Bytes RawDatagramPeer::Ping(const std::string& sessionId,
                            uint32_t sequence,
                            float loss,
                            int32_t bandwidth,
                            int32_t rto,
                            int32_t rtt) {
  Bytes ping(42, 0);
  Put32(&ping, 0, 0xFFFE);
  Put32(&ping, 4, sequence);
  Put32(&ping, 8, 0x5A5A5A5A);  // a send time the answer must carry back unchanged
  Put32(&ping, 12, 0x00000191);
  // A longer id is cut to 10 bytes; a shorter one leaves the rest of the field zero.
  std::memcpy(ping.data() + 16, sessionId.data(), sessionId.size() < 10 ? sessionId.size() : 10);
  uint32_t lossBits;
  // The float's raw bit pattern is written, not a converted integer.
  std::memcpy(&lossBits, &loss, sizeof lossBits);
  Put32(&ping, 26, lossBits);
  Put32(&ping, 30, static_cast<uint32_t>(bandwidth));
  Put32(&ping, 34, static_cast<uint32_t>(rto));
  Put32(&ping, 38, static_cast<uint32_t>(rtt));
  return ping;
}

Bytes RawDatagramPeer::Word(uint32_t word, size_t extra) {
  Bytes bytes(4 + extra, 0xA5);
  Put32(&bytes, 0, word);
  return bytes;
}

}  // namespace test
}  // namespace Sarvon
