/*
 * Reassembles reliable-channel frames from numbered packets, delivers them strictly in sequence
 * order and builds acknowledgements describing what has arrived. Packet numbers are tracked by
 * three fields: base_, up to which every packet has arrived; nextExpected_, one past the highest
 * seen; and missing_, the gaps between them. Frames collect in assemblies_, keyed by sequence.
 * OnDataPacket updates all of these under lock_, delivers whatever is complete, optionally feeds
 * the loss estimator, and may ack at once; the ack thread uses AckDue and SendAck for the rest.
 */
#include "server/transport/ReliableReceiver.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "server/transport/Fragmentation.h"

namespace Sarvon {

ReliableReceiver::ReliableReceiver(uint32_t payloadType,
                                   bool measuresLoss,
                                   DatagramSink* ackSink,
                                   TransportConsole* console,
                                   Deliver deliver,
                                   LossSample lossSample)
    : payloadType_(payloadType),
      ackSink_(ackSink),
      console_(console),
      deliver_(std::move(deliver)),
      lossSample_(std::move(lossSample)),
      lossEstimator_(measuresLoss ? std::make_unique<LossEstimator>(console) : nullptr) {}

bool ReliableReceiver::Acceptable(const PacketHeader& header) const {
  // Anything whose fields disagree with each other, or with an assembly already open, is refused,
  // so a buffer is never written out of bounds or mixed from two frames.
  if (header.frameLength <= 0 || header.frameLength > kMaxFrameLength)
    return false;
  int count = Fragmentation::Count(header.frameLength);
  if (header.fragmentCount != count || header.fragmentIndex >= count)
    return false;
  if (header.fragmentLength != Fragmentation::Length(header.frameLength, header.fragmentIndex)) {
    return false;
  }
  // firstPacket must equal packetNumber minus fragmentIndex; for example, fragment 2 of a frame
  // starting at packet 40 must carry packet number 42.
  if (header.packetNumber < 0 || header.firstPacket != header.packetNumber - header.fragmentIndex) {
    return false;
  }
  // Packets too far beyond base_ are refused, which bounds the gap CountArrival can add to
  // missing_.
  if (header.packetNumber - base_ > kPacketWindow)
    return false;
  int64_t ahead = static_cast<int64_t>(header.sequence) - lastDelivered_;
  // Only frames after the last delivered one and at most kFrameWindow ahead are accepted, which
  // bounds how many assemblies are held.
  if (ahead <= 0 || ahead > kFrameWindow)
    return false;
  auto assembly = assemblies_.find(header.sequence);
  if (assembly != assemblies_.end() && (assembly->second.length != header.frameLength ||
                                        assembly->second.firstPacket != header.firstPacket)) {
    return false;
  }
  return true;
}

void ReliableReceiver::OnDataPacket(const PacketHeader& header,
                                    const uint8_t* fragment,
                                    int64_t nowMs) {
  platform::MutexLock hold(&lock_);
  int64_t p = header.packetNumber;
  // Every packet up to base_ has already arrived, so this one brings nothing new.
  if (p <= base_)
    return;  // already covered
  // A late packet that is no longer missing is a duplicate: it brings nothing.
  if (p < nextExpected_ && missing_.count(p) == 0)
    return;
  if (!Acceptable(header)) {
    console_->PrintLimited(dropLine_, "[%u] drop inconsistent packet %lld of frame %d\n",
                           payloadType_, static_cast<long long>(p), header.sequence);
    return;
  }
  lastDataMs_ = nowMs;
  // CountArrival runs only after Acceptable, so a rejected packet never opens gaps in missing_.
  CountArrival(p);

  // The old values are saved because TrackFrame changes them, while MeasureLoss compares against
  // the state before this packet.
  int32_t oldHighest = highestFrame_;
  int32_t oldCurrent = currentFrame_;
  bool ackNow = TrackFrame(header, nowMs);

  FrameAssembly& assembly = assemblies_[header.sequence];
  // An empty buffer marks a new assembly; the first accepted fragment fixes its geometry, and
  // Acceptable holds later fragments to it.
  if (assembly.buffer.empty()) {
    assembly.firstPacket = header.firstPacket;
    assembly.lastPacket = header.firstPacket + header.fragmentCount - 1;
    assembly.length = header.frameLength;
    assembly.sequence = header.sequence;
    assembly.payloadType = header.payloadType;
    assembly.buffer.assign(static_cast<size_t>(header.frameLength), 0);
  }
  std::memcpy(assembly.buffer.data() + Fragmentation::Offset(header.fragmentIndex), fragment,
              header.fragmentLength);
  DeliverInOrder();
  if (lossEstimator_)
    MeasureLoss(header, oldHighest, oldCurrent);
  // nextExpected_ is raised only after MeasureLoss, which tests p against its previous value.
  nextExpected_ = std::max(nextExpected_, p + 1);
  if (ackNow)
    SendAckLocked(nowMs);
}

void ReliableReceiver::CountArrival(int64_t p) {
  if (p < nextExpected_) {
    missing_.erase(p);
    // Filling a gap moves base_ to just before the lowest remaining gap; for example, with
    // nextExpected_ 10 and missing {5,7}, an arrival of 5 gives base_ 6.
    base_ = missing_.empty() ? nextExpected_ - 1 : *missing_.begin() - 1;
  } else if (p > nextExpected_) {
    // Every skipped number becomes missing; for example, with nextExpected_ 4, an arrival of 7
    // adds 4, 5 and 6, in ascending order at the set's end.
    for (int64_t q = nextExpected_; q < p; ++q)
      missing_.insert(missing_.end(), q);
  } else if (p == base_ + 1) {
    // An in-order arrival advances base_ only when nothing below it is missing.
    base_ = p;
  }
}

bool ReliableReceiver::TrackFrame(const PacketHeader& header, int64_t nowMs) {
  int32_t s = header.sequence;
  bool changed = false;
  if (s > highestFrame_) {
    highestFrame_ = s;
    highestFrameSendMs_ = header.sendTimeMs;
    changed = true;
  }
  // Any packet from a frame other than the current one counts as a change, and currentFrame_ never
  // moves backwards.
  if (s != currentFrame_) {
    changed = true;
    currentFrame_ = std::max(currentFrame_, s);
  }
  if (s == currentFrame_) {
    if (header.fragmentIndex == 0)
      firstFragmentMs_ = nowMs;
    // The last fragment of the current frame records the receive duration, moves on to the next
    // frame and asks for an immediate ack.
    if (header.fragmentIndex == header.fragmentCount - 1) {
      receiveDurationMs_ = static_cast<int32_t>(nowMs - firstFragmentMs_);
      if (currentFrame_ < INT32_MAX)
        ++currentFrame_;
      return true;
    }
  }
  return changed;
}

void ReliableReceiver::DeliverInOrder() {
  while (!assemblies_.empty()) {
    auto lowest = assemblies_.begin();
    const FrameAssembly& frame = lowest->second;
    // The lowest sequence is delivered only when all its packets are at or below base_ and it
    // directly follows the last delivered frame.
    if (base_ < frame.lastPacket || frame.sequence != lastDelivered_ + 1)
      break;
    MediaFrame delivered;
    delivered.length = frame.length;
    delivered.sequence = frame.sequence;
    delivered.channel = static_cast<int32_t>(frame.payloadType);
    // The data points into the assembly, which is erased right after the callback, so it is valid
    // only during deliver_.
    delivered.data = frame.buffer.data();
    if (deliver_)
      deliver_(delivered);
    lastDelivered_ = frame.sequence;
    assemblies_.erase(lowest);
  }
}

void ReliableReceiver::MeasureLoss(const PacketHeader& header,
                                   int32_t oldHighest,
                                   int32_t oldCurrent) {
  int64_t p = header.packetNumber;
  // A packet of a new highest frame closes the loss window: the packets expected since the
  // checkpoint are compared with the fragment indices recorded since then.
  if (header.sequence > oldHighest) {
    int expected = static_cast<int>(p - lossCheckpoint_);
    int received = static_cast<int>(indicesSinceCheckpoint_.size());
    float instant = 0.0f;
    int bandwidth = 0;
    float average = 0.0f;
    lossEstimator_->Update(expected, received, instant, bandwidth, average);
    if (expected != received) {
      console_->PrintLimited(lossLine_, "total:%d,recv:%d\n", expected, received);
    }
    if (expected < received) {
      console_->PrintLimited(computeLine_, "ERROR COMPUTE!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n");
    }
    if (lossSample_)
      lossSample_(average);
    lossCheckpoint_ = p;
    indicesSinceCheckpoint_.clear();
  }
  // Only first arrivals from the current or previous frame are recorded; because the indices form
  // a set, a repeated index counts once.
  if ((header.sequence == currentFrame_ || header.sequence == oldCurrent) && p >= nextExpected_) {
    indicesSinceCheckpoint_.insert(header.fragmentIndex);
  }
}

AckPacket ReliableReceiver::BuildAck(int64_t nowMs) const {
  AckPacket ack;
  ack.payloadType = payloadType_;
  ack.highestFrame = highestFrame_;
  ack.lastDelivered = lastDelivered_;
  ack.base = base_;
  ack.frameSendTimeMs = highestFrameSendMs_;
  ack.ackTimeMs = nowMs;
  ack.receiveDurationMs = receiveDurationMs_;
  ack.SetMissing(missing_);
  return ack;
}

void ReliableReceiver::SendAck(int64_t nowMs) {
  platform::MutexLock hold(&lock_);
  SendAckLocked(nowMs);
}

void ReliableReceiver::SendAckLocked(int64_t nowMs) {
  lastAckMs_ = nowMs;
  uint8_t datagram[AckPacket::kSize];
  BuildAck(nowMs).Encode(datagram);
  ackSink_->SendDatagram(datagram, sizeof datagram);
}

bool ReliableReceiver::AckDue(int64_t nowMs) const {
  platform::MutexLock hold(&lock_);
  // No ack is due before the first data packet after construction or Reset.
  if (lastDataMs_ == 0)
    return false;
  return nowMs - lastDataMs_ > (assemblies_.empty() ? 10 : 5);
}

void ReliableReceiver::Reset() {
  platform::MutexLock hold(&lock_);
  assemblies_.clear();
  missing_.clear();
  base_ = -1;
  nextExpected_ = 0;
  // currentFrame_ restarts at 0, and lastDelivered_ at -1, so that sequence 0 is the next frame
  // accepted.
  currentFrame_ = 0;
  lastDelivered_ = -1;
  lastDataMs_ = 0;
  lastAckMs_ = 0;
  highestFrame_ = -1;
  highestFrameSendMs_ = 0;
  lossCheckpoint_ = 0;
  indicesSinceCheckpoint_.clear();
}

int64_t ReliableReceiver::Base() const {
  platform::MutexLock hold(&lock_);
  return base_;
}

std::set<int64_t> ReliableReceiver::Missing() const {
  platform::MutexLock hold(&lock_);
  return missing_;
}

int32_t ReliableReceiver::LastDelivered() const {
  platform::MutexLock hold(&lock_);
  return lastDelivered_;
}

}  // namespace Sarvon
