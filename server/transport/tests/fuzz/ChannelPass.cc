/*
 * Drives two client-role channels (payload types 96 and 111) and a reliable sender with bytes from
 * the fuzz input, and aborts through Check when a bound breaks. Each input record is copied into a
 * zeroed buffer the size of a datagram and handed to both channels' receive paths. Outgoing
 * datagrams go to a socket that only checks their size, and delivered frames go to an observer
 * that reads every byte. A record whose header marks a type-96 acknowledgement also reaches the
 * sender; the clock then moves on by the selector, the resend pass runs, and the sender's free
 * space is checked against its 64-slot ring.
 */
#include "server/transport/tests/fuzz/ChannelPass.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "server/transport/AckPacket.h"
#include "server/transport/ChannelConfig.h"
#include "server/transport/ControlPacket.h"
#include "server/transport/PacketHeader.h"
#include "server/transport/PeerReciever.h"
#include "server/transport/RRtpTransciever.h"
#include "server/transport/ReliableSender.h"

namespace Sarvon {
namespace fuzzing {
namespace {

void Check(bool condition) {
  if (!condition)
    std::abort();
}

class DiscardSocket : public ChannelSocket {
 public:
  bool AddObserver(PeerSocketObserver*) override { return true; }
  void SendDatagram(const uint8_t* data, int length) override {
    // Every outgoing datagram must be non-empty and at most 1500 bytes long.
    Check(data != nullptr && length > 0 && length <= 1500);
  }
};

// Reads every byte of each delivered frame, so a frame that points outside its buffer shows.
class TouchingObserver : public PeerRecieverObserver {
 public:
  void OnPacket(const MediaFrame* frame, int payloadType) override {
    // A delivered frame must be non-empty and carry the payload type of the channel that delivered
    // it.
    Check(frame && frame->data && frame->length > 0 && frame->channel == payloadType);
    unsigned sum = 0;
    for (int32_t i = 0; i < frame->length; ++i)
      sum += frame->data[i];
    checksum_ += sum;
  }
  virtual ~TouchingObserver() = default;

 private:
  unsigned checksum_ = 0;
};

std::unique_ptr<RRtpTransciever> QuietChannel(int payloadType,
                                              ChannelSocket* socket,
                                              PeerRecieverObserver* observer) {
  ChannelConfig config = ChannelConfig::For(payloadType, kRoleClient, 0, "127.0.0.1", "0123456789");
  config.threadFlags = 0;  // driven here: no acknowledgement thread
  auto receiver =
      std::make_shared<PeerReciever>(payloadType, config.role, config.retryLimit, config.reliable);
  receiver->SetObserver(observer);
  auto channel = std::make_unique<RRtpTransciever>(config, receiver);
  channel->Console().SetSink([](const std::string&) {});
  channel->AttachToSocket(socket);
  channel->Start();
  return channel;
}

}  // namespace

void ChannelPass(const uint8_t* data, size_t size) {
  DiscardSocket socket;
  TouchingObserver observer;
  std::unique_ptr<RRtpTransciever> video = QuietChannel(96, &socket, &observer);
  std::unique_ptr<RRtpTransciever> audio = QuietChannel(111, &socket, &observer);

  TransportConsole console;
  console.SetSink([](const std::string&) {});
  ReliableSender sender(96, 3, 64, &socket, &console);
  std::vector<uint8_t> frame(3000, 0x5A);
  // Three frames of 3000, 10 and 3000 bytes, all sent at time 0 with an rto of 50, leave
  // unacknowledged packets for the acknowledgements in the input to act on.
  for (int sequence = 0; sequence < 3; ++sequence) {
    MediaFrame sent{sequence == 1 ? 10 : 3000, sequence, 96, frame.data()};
    sender.Send(sent, 0, 50);
  }

  int64_t now = 0;
  size_t at = 0;
  while (at + 3 <= size) {
    uint8_t selector = data[at];
    // The length is little-endian in the next two bytes, clipped to what remains of the input. For
    // example, bytes 0x10 0x02 give 528.
    size_t length = std::min<size_t>(data[at + 1] | (data[at + 2] << 8), size - at - 3);
    at += 3;
    // As a socket hands it on: a cleared 1500-byte buffer holding at most 1500 bytes.
    uint8_t buffer[kMaxDatagramSize] = {};
    size_t kept = std::min(length, sizeof buffer);
    std::copy(data + at, data + at + kept, buffer);
    // Advances by the full length, so the tail of an over-long record is skipped rather than read
    // as the next record.
    at += length;
    if (kept < kMinDatagramSize)
      continue;
    video->OnPeerSocketData(static_cast<int>(kept), buffer);
    audio->OnPeerSocketData(static_cast<int>(kept), buffer);
    PacketHeader header = PacketHeader::Decode(buffer, kept);
    if (header.payloadType == 96 && header.kind == AckPacket::kKind) {
      sender.OnAck(AckPacket::Decode(buffer, kept));
      // The selector moves the clock by 0 to 255 ms, which falls either side of the 50 ms rto.
      now += selector;
      sender.ResendCheck(now, 50);
      Check(sender.FreeSendSpace() >= 0 && sender.FreeSendSpace() <= 64 * 1360);
    }
  }
}

}  // namespace fuzzing
}  // namespace Sarvon
