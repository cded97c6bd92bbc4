/*
 * Splits each frame into fragments with Fragmentation and hands each datagram to the sink. Every
 * packet gets the next number from a per-channel counter, and one lock serialises the whole send.
 */
#include "server/transport/PlainSender.h"

namespace Sarvon {

PlainSender::PlainSender(uint32_t payloadType, DatagramSink* sink)
    : payloadType_(payloadType), sink_(sink) {}

int PlainSender::Send(const MediaFrame& frame) {
  int count = Fragmentation::Count(frame.length);
  if (count == 0 || !frame.data)
    return 0;
  platform::MutexLock hold(&lock_);
  PacketHeader header;
  header.payloadType = payloadType_;
  header.kind = payloadType_;
  header.frameLength = frame.length;
  header.sequence = frame.sequence;
  for (int index = 0; index < count; ++index) {
    // Pre-incrementing from -1 makes the first packet after construction or Reset number 0.
    header.packetNumber = ++packetCounter_;
    size_t length = Fragmentation::WriteFragment(header, frame.data, index, datagram_);
    // A zero length ends the loop with the rest of the frame unsent, and Send still returns 0.
    if (length == 0)
      break;  // more fragments than the count field holds
    sink_->SendDatagram(datagram_, static_cast<int>(length));
  }
  return 0;
}

void PlainSender::Reset() {
  platform::MutexLock hold(&lock_);
  packetCounter_ = -1;
}

}  // namespace Sarvon
