// Fuzz target over the transport's datagram decoders and the server socket's receive pass.
// The input is read three times: whole, by every decoder; then as a sequence of datagrams
// {sender selector byte, 16-bit little-endian length, bytes} handed to an unopened server
// whose session id is "0123456789" (answers go nowhere; the observers check what they get);
// then the same datagrams to the channels' receive paths (ChannelPass.h).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "server/transport/AckPacket.h"
#include "server/transport/AudioPacketHeader.h"
#include "server/transport/ControlPacket.h"
#include "server/transport/CursorPacket.h"
#include "server/transport/Fragmentation.h"
#include "server/transport/PacketHeader.h"
#include "server/transport/PeerSocketServer.h"
#include "server/transport/PeerText.h"
#include "server/transport/PingPacket.h"
#include "server/transport/ProbePacket.h"
#include "server/transport/VideoPacketHeader.h"
#include "server/transport/tests/fuzz/ChannelPass.h"

namespace {

using namespace Sarvon;

class CheckingObserver : public PeerSocketObserver {
 public:
  void OnPeerAuthed(int code) override { Check(code == 0); }
  int OnPeerSocketData(int length, const uint8_t* datagram) override {
    Check(length >= 5 && length <= 1500 && datagram != nullptr);
    return 0;
  }
  void OnPeerSocketError(int, const char* text) override { Check(text != nullptr); }
  void OnPeerNetworkStats(const NetworkStats* stats) override { Check(stats != nullptr); }
  void OnProberBwe(int) override { Check(false); }  // never raised by this socket
  void OnPeerTimeout(int code) override { Check(code == 0); }
  void OnPeerClosed(int code) override { Check(code == 0); }
  virtual ~CheckingObserver() = default;

 private:
  static void Check(bool condition) {
    if (!condition)
      std::abort();
  }
};

void Decoders(const uint8_t* data, size_t size) {
  PacketHeader header = PacketHeader::Decode(data, size);
  volatile bool fits = Fragmentation::Fits(header, size, 512000);
  (void)fits;
  volatile int count = Fragmentation::Count(header.frameLength);
  (void)count;
  AckPacket ack = AckPacket::Decode(data, size);
  if (ack.MissingPackets().size() > AckPacket::kMaxMissing)
    std::abort();
  PingPacket ping = PingPacket::Decode(data, size);
  std::string shown = SessionIdPrefix(ping.sessionId, PingPacket::kSessionIdSize);
  if (shown.size() > 3 * 4 + 3)
    std::abort();
  VideoPacketHeader::Decode(data, size);
  AudioPacketHeader::Decode(data, size);
  CursorPacket::Decode(data, size);
  ControlPacket::Classify(data, size);
  uint8_t answer[ProbePacket::kAnswerSize];
  ProbePacket::WriteAnswer(data, size, answer);
}

void ReceivePass(const uint8_t* data, size_t size) {
  SocketConfig config;
  config.SetSessionId("0123456789");
  PeerSocketServer server(config);
  server.SetConsoleSink([](const std::string&) {});
  CheckingObserver observers[5];
  for (CheckingObserver& observer : observers)
    server.AddObserver(&observer);

  const platform::Ipv4Endpoint senders[] = {
      {0x7F000001, 40000}, {0x7F000002, 40000}, {0x7F000001, 40001}};
  size_t at = 0;
  while (at + 3 <= size) {
    const platform::Ipv4Endpoint& from = senders[data[at] % 3];
    size_t length = data[at + 1] | (data[at + 2] << 8);
    at += 3;
    size_t available = size - at;
    if (length <= available) {
      server.HandleDatagram(data + at, length, from);
      at += length;
    } else {
      // A length past the input's end sends what is left as an over-long datagram.
      std::vector<uint8_t> overLong(1501 + available, 0);
      std::copy(data + at, data + size, overLong.begin());
      server.HandleDatagram(overLong.data(), overLong.size(), from);
      at = size;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Decoders(data, size);
  ReceivePass(data, size);
  fuzzing::ChannelPass(data, size);
  return 0;
}
