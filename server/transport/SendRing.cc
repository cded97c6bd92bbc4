/*
 * Stores each fragment under the next packet number and sends it, frees slots from the front as
 * the acknowledged base advances, and sends held packets again. A resend goes out unchanged, or
 * with a fresh send time when it answers a negative acknowledgement.
 */
#include "server/transport/SendRing.h"

#include "server/transport/WireBytes.h"

namespace Sarvon {

SendRing::SendRing(int capacity, DatagramSink* sink)
    : capacity_(capacity > 0 ? capacity : 0),
      sink_(sink),
      slots_(common::MakeZeroedArray<Slot>(static_cast<size_t>(capacity_))) {}

int SendRing::FreeSlots() const {
  platform::MutexLock hold(&lock_);
  return capacity_ - used_;
}

bool SendRing::StoreAndSend(const PacketHeader& header,
                            const uint8_t* frame,
                            int index,
                            int32_t rtoMs) {
  platform::MutexLock hold(&lock_);
  if (used_ >= capacity_ || header.packetNumber != base_ + used_)
    return false;
  Slot& slot = slots_[static_cast<size_t>((head_ + used_) % capacity_)];
  size_t length = Fragmentation::WriteFragment(header, frame, index, slot.datagram);
  if (length == 0)
    return false;
  slot.length = static_cast<uint32_t>(length);
  slot.rtoMs = rtoMs;
  slot.resendTimeMs = 0;
  ++used_;
  sink_->SendDatagram(slot.datagram, static_cast<int>(slot.length));
  return true;
}

SendRing::Slot* SendRing::SlotOf(int64_t p) {
  if (p < base_ || p >= base_ + used_)
    return nullptr;
  // With head 1990, capacity 2000 and base 500, packet 515 is in slot (1990 + 15) mod 2000 = 5.
  return &slots_[static_cast<size_t>((head_ + (p - base_)) % capacity_)];
}

void SendRing::Release(int64_t ackedBase) {
  platform::MutexLock hold(&lock_);
  // With base 100 and used 10, ackedBase 104 frees five slots, making base 105 and used 5; a base
  // below 100 or from 110 on changes nothing.
  if (ackedBase < base_ || ackedBase >= base_ + used_)
    return;
  int released = static_cast<int>(ackedBase - base_ + 1);
  head_ = (head_ + released) % capacity_;
  used_ -= released;
  base_ = ackedBase + 1;
}

void SendRing::Resend(int64_t first, int count) {
  platform::MutexLock hold(&lock_);
  for (int64_t p = first; p < first + count; ++p) {
    if (Slot* slot = SlotOf(p))
      sink_->SendDatagram(slot->datagram, static_cast<int>(slot->length));
  }
}

bool SendRing::ResendMissing(int64_t p, int64_t nowMs, int32_t rtoMs) {
  platform::MutexLock hold(&lock_);
  Slot* slot = SlotOf(p);
  // A fresh slot's resendTimeMs of 0 lets its first report pass at once.
  if (!slot || slot->resendTimeMs + slot->rtoMs > nowMs)
    return false;
  // Written into the stored bytes, so later unchanged resends carry this time too.
  wire::PutI64(slot->datagram, PacketHeader::kSendTimeOffset, nowMs);
  slot->resendTimeMs = nowMs;
  slot->rtoMs = rtoMs;
  sink_->SendDatagram(slot->datagram, static_cast<int>(slot->length));
  return true;
}

void SendRing::Clear() {
  platform::MutexLock hold(&lock_);
  head_ = 0;
  used_ = 0;
  base_ = 0;
}

}  // namespace Sarvon
