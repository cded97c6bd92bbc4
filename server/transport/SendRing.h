// The send ring of a reliable channel: every datagram sent and not yet acknowledged, by packet
// number, so that it can be sent again. Packet p lives in slot (head + (p - base)) mod capacity
// while base <= p < base + used. Allocated once, zero-filled by calloc so that a slot's pages
// become resident only when a datagram is first stored there (2,000 slots are 2.8 MB); storing
// and resending allocate nothing.
//
// Thread-safe: one lock (the ring lock) guards the slots; datagrams are sent while it is held,
// so a slot is never rewritten while its bytes go out.
#pragma once

#include <cstdint>

#include "common/ZeroedArray.h"

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "server/transport/DatagramSink.h"
#include "server/transport/Fragmentation.h"
#include "server/transport/PacketHeader.h"

namespace Sarvon {

class SendRing {
 public:
  SendRing(int capacity, DatagramSink* sink);
  SendRing(const SendRing&) = delete;
  SendRing& operator=(const SendRing&) = delete;

  int Capacity() const { return capacity_; }
  int FreeSlots() const EXCLUDES(lock_);

  // Stores fragment `index` of `frame` under the next packet number (header.packetNumber must
  // be base + used), sends it, and returns true; false, storing and sending nothing, when the
  // ring is full or the number is not the next one.
  bool StoreAndSend(const PacketHeader& header, const uint8_t* frame, int index, int32_t rtoMs)
      EXCLUDES(lock_);

  // Drops every packet up to and including `ackedBase` that the ring holds.
  void Release(int64_t ackedBase) EXCLUDES(lock_);

  // Sends again, unchanged, the packets of [first, first + count) that the ring still holds.
  void Resend(int64_t first, int count) EXCLUDES(lock_);

  // A negative acknowledgement of packet p: sent again, its send time set to nowMs, when the
  // ring holds it and its own timer (last such resend + rto at that resend) has run out; the
  // slot then takes rtoMs. True when it was sent.
  bool ResendMissing(int64_t p, int64_t nowMs, int32_t rtoMs) EXCLUDES(lock_);

  // Empties the ring (head 0, used 0, base 0).
  void Clear() EXCLUDES(lock_);

 private:
  struct Slot {
    uint32_t length = 0;
    int32_t rtoMs = 0;
    int64_t resendTimeMs = 0;  // last resend on a negative acknowledgement, 0 until then
    uint8_t datagram[Fragmentation::kMaxMediaDatagramSize] = {};
  };

  Slot* SlotOf(int64_t p) REQUIRES(lock_);  // null when the ring does not hold p

  const int capacity_;
  DatagramSink* const sink_;
  mutable platform::Mutex lock_;
  const common::ZeroedArray<Slot> slots_ GUARDED_BY(lock_);
  int head_ GUARDED_BY(lock_) = 0;
  int used_ GUARDED_BY(lock_) = 0;
  int64_t base_ GUARDED_BY(lock_) = 0;
};

}  // namespace Sarvon
