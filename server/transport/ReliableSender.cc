/*
 * Numbers each frame's fragments consecutively into the send ring and records the frame with its
 * timer. Acknowledgements raise atomic watermarks and queue the packets named missing. Each resend
 * pass drops covered frames, resends those whose timer ran out, releases the ring up to the
 * acknowledged base and serves the queue. Work is gathered under lock_, and the ring is called
 * only after lock_ is released.
 */
#include "server/transport/ReliableSender.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "server/transport/Fragmentation.h"

namespace Sarvon {
namespace {

// A failed compare-exchange reloads seen, so the loop ends once the word holds at least value;
// acknowledgements arriving out of order therefore never lower a watermark.
template <typename T>
void RaiseTo(std::atomic<T>& word, T value) {
  T seen = word.load();
  while (value > seen && !word.compare_exchange_weak(seen, value)) {
  }
}

}  // namespace

ReliableSender::ReliableSender(uint32_t payloadType,
                               int retryLimit,
                               int ringSlots,
                               DatagramSink* sink,
                               TransportConsole* console)
    : payloadType_(payloadType),
      retryLimit_(retryLimit),
      console_(console),
      ring_(ringSlots, sink) {}

int ReliableSender::Send(const MediaFrame& frame, int64_t nowMs, int32_t rtoMs) {
  int count = Fragmentation::Count(frame.length);
  if (count == 0 || !frame.data) {
    console_->PrintLimited(fullLine_, "empty frame %d refused\n", frame.sequence);
    return -1;
  }
  platform::MutexLock sending(&sendLock_);
  if (count > ring_.FreeSlots()) {
    console_->PrintLimited(fullLine_, "buffer full\n");
    return -1;
  }
  // Only Send adds to the ring, so the room checked above is still there.
  lastSentFrame_ = frame.sequence;
  PacketHeader header;
  header.payloadType = payloadType_;
  header.kind = PacketHeader::kKindData;
  header.frameLength = frame.length;
  header.sequence = frame.sequence;
  // After Reset this gives 0, the ring's base, which StoreAndSend requires as the next packet
  // number.
  header.firstPacket = lastPacket_.load() + 1;
  header.sendTimeMs = nowMs;
  for (int index = 0; index < count; ++index) {
    header.packetNumber = header.firstPacket + index;
    ring_.StoreAndSend(header, frame.data, index, rtoMs);
    lastPacket_ = header.packetNumber;
  }
  platform::MutexLock hold(&lock_);
  SentFrame sent;
  sent.sequence = frame.sequence;
  sent.firstPacket = header.firstPacket;
  sent.fragmentCount = count;
  sent.length = frame.length;
  sent.lastSendMs = nowMs;
  sent.rtoMs = rtoMs;
  sentFrames_.emplace(frame.sequence, sent);  // an entry already there stays as it was
  return 0;
}

void ReliableSender::OnAck(const AckPacket& ack) {
  // Read once so the base check and the filter of missing numbers use one bound; a base of -1
  // means the peer has nothing yet and passes.
  int64_t lastPacket = lastPacket_.load();
  // Numbers above what was sent are stale (from before a reset) or forged.
  if (ack.base > lastPacket || ack.base < -1)
    return;
  if (ack.lastDelivered > lastSentFrame_.load())
    return;
  RaiseTo(peerHighestFrame_, ack.highestFrame);
  RaiseTo(ackedBase_, ack.base);
  RaiseTo(peerLastDelivered_, ack.lastDelivered);
  platform::MutexLock hold(&lock_);
  // Only numbers above the base and at most the last sent are queued: base 99 with last packet 120
  // keeps 100 to 120.
  for (int64_t p : ack.MissingPackets()) {
    if (p > ack.base && p <= lastPacket)
      missing_.insert(p);
  }
}

void ReliableSender::ResendCheck(int64_t nowMs, int32_t rtoMs) {
  // Read once so pruning and the ring release use the same base.
  int64_t ackedBase = ackedBase_.load();
  std::vector<std::pair<int64_t, int>> expired;
  std::set<int64_t> missing;
  {
    platform::MutexLock hold(&lock_);
    for (auto it = sentFrames_.begin(); it != sentFrames_.end();) {
      const SentFrame& sent = it->second;
      // A frame is covered when its last packet is at or below the base: firstPacket 40 with 5
      // fragments ends at 44, so base 44 drops it and 43 keeps it.
      bool covered = sent.firstPacket + sent.fragmentCount - 1 <= ackedBase;
      it = covered ? sentFrames_.erase(it) : std::next(it);
    }
    ++passes_;
    for (auto& entry : sentFrames_) {
      SentFrame& sent = entry.second;
      // Sent at 1000 with rto 200, the frame is resent on the first pass at 1200 or later; its
      // timer then restarts with the present rto.
      if (sent.lastSendMs + sent.rtoMs > nowMs)
        continue;
      console_->PrintLimited(resendLine_,
                             "[%llu]Resend!!!!!!!!lastFrame: %d,frame:%d,lasttime: %lld,rto:%d,"
                             "curtime:%lld\n",
                             static_cast<unsigned long long>(passes_), peerHighestFrame_.load(),
                             sent.sequence, static_cast<long long>(sent.lastSendMs), rtoMs,
                             static_cast<long long>(nowMs));
      if (sent.sequence <= peerHighestFrame_.load()) {
        // The peer has this frame in part: it names what it misses below its highest packet,
        // so only the last packet can be lost unseen.
        expired.emplace_back(sent.firstPacket + sent.fragmentCount - 1, 1);
      } else {
        expired.emplace_back(sent.firstPacket, sent.fragmentCount);
      }
      sent.lastSendMs = nowMs;
      sent.rtoMs = rtoMs;
      // Compares the count from before this resend: with a limit of 3, the warning first comes on
      // the fifth timed-out resend.
      if (sent.retries++ > retryLimit_) {
        console_->PrintLimited(tooManyLine_,
                               "Resend frame too much times!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n");
      }
    }
    // Taking the set empties it; the ring's per-slot timer limits how often a repeatedly reported
    // number really goes out.
    missing.swap(missing_);
  }
  // Released first, so packets the base covers are no longer held and are not resent.
  ring_.Release(ackedBase);
  for (const auto& frame : expired)
    ring_.Resend(frame.first, frame.second);
  for (int64_t p : missing) {
    if (ring_.ResendMissing(p, nowMs, rtoMs)) {
      console_->PrintLimited(missingLine_, "Resend package: %lld\n", static_cast<long long>(p));
    }
  }
}

void ReliableSender::Reset() {
  platform::MutexLock sending(&sendLock_);
  {
    platform::MutexLock hold(&lock_);
    sentFrames_.clear();
    missing_.clear();
  }
  ring_.Clear();
  lastPacket_ = -1;
  peerHighestFrame_ = -1;
  ackedBase_ = -1;
  peerLastDelivered_ = -1;
  lastSentFrame_ = -1;
}

int ReliableSender::FreeSendSpace() const {
  return ring_.FreeSlots() * Fragmentation::kFragmentSize;
}

}  // namespace Sarvon
