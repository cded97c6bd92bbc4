// The receiving side of a reliable channel: keeps the cumulative base and the set of missing
// packet numbers, assembles fragments into frames, delivers frames strictly in order, answers
// with acknowledgements that list what is missing, and (on the video channels) measures loss
// per frame.
//
// What a peer's datagram may claim is checked before anything is counted: a fragment must agree
// with its frame (index below count, count and length matching the frame length, the first
// packet number matching the index), the frame must fit a send ring (at most 2,720,000 bytes)
// and lie within 64 frames of the last one delivered, and the packet number may run at most
// 2000 (a ring) ahead of the cumulative base. Anything else is dropped, and is not counted as
// arrived, so that its sender's resends still fill the hole.
//
// Threads: OnDataPacket on the socket's receive thread, SendAck and AckDue also on the channel's
// acknowledgement thread, Reset on the thread that resets the channel. One lock guards the whole
// receive state; frames are delivered, and acknowledgements sent, while it is held, so the
// delivery callback must not call back into this object.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "server/transport/AckPacket.h"
#include "server/transport/ConsoleThrottle.h"
#include "server/transport/DatagramSink.h"
#include "server/transport/LossEstimator.h"
#include "server/transport/MediaFrame.h"
#include "server/transport/PacketHeader.h"
#include "server/transport/TransportConsole.h"

namespace Sarvon {

class ReliableReceiver {
 public:
  static constexpr int32_t kMaxFrameLength = 2000 * 1360;  // what a send ring can carry
  static constexpr int32_t kFrameWindow = 64;     // frames assembled beyond the last delivered
  static constexpr int64_t kPacketWindow = 2000;  // packets accepted beyond the base

  using Deliver = std::function<void(const MediaFrame& frame)>;
  // A new loss average, measured when a packet opens a new highest frame.
  using LossSample = std::function<void(float averageLoss)>;

  // measuresLoss: the video channels keep a LossEstimator and report its average.
  ReliableReceiver(uint32_t payloadType,
                   bool measuresLoss,
                   DatagramSink* ackSink,
                   TransportConsole* console,
                   Deliver deliver,
                   LossSample lossSample);

  // Takes one data datagram: its header and the fragment's bytes (header.fragmentLength, known
  // to be within the datagram).
  void OnDataPacket(const PacketHeader& header, const uint8_t* fragment, int64_t nowMs)
      EXCLUDES(lock_);

  // Sends an acknowledgement of the present state.
  void SendAck(int64_t nowMs) EXCLUDES(lock_);
  // The acknowledgement thread's rule: data has arrived and nothing more for over 10 ms (5 ms
  // while a frame waits for delivery).
  bool AckDue(int64_t nowMs) const EXCLUDES(lock_);

  // Starts receiving anew (base -1, next expected 0); the highest frame seen, its send time
  // and the loss measurement start anew too.
  void Reset() EXCLUDES(lock_);

  // For tests and statistics.
  int64_t Base() const EXCLUDES(lock_);
  std::set<int64_t> Missing() const EXCLUDES(lock_);
  int32_t LastDelivered() const EXCLUDES(lock_);

 private:
  struct FrameAssembly {
    int64_t firstPacket = 0;
    int64_t lastPacket = 0;
    int32_t length = 0;
    int32_t sequence = 0;
    uint32_t payloadType = 0;
    std::vector<uint8_t> buffer;  // zero-filled at the frame's first fragment
  };

  bool Acceptable(const PacketHeader& header) const REQUIRES(lock_);
  void CountArrival(int64_t p) REQUIRES(lock_);
  bool TrackFrame(const PacketHeader& header, int64_t nowMs) REQUIRES(lock_);  // ack now?
  void DeliverInOrder() REQUIRES(lock_);
  void MeasureLoss(const PacketHeader& header, int32_t oldHighest, int32_t oldCurrent)
      REQUIRES(lock_);
  AckPacket BuildAck(int64_t nowMs) const REQUIRES(lock_);
  void SendAckLocked(int64_t nowMs) REQUIRES(lock_);

  const uint32_t payloadType_;
  DatagramSink* const ackSink_;
  TransportConsole* const console_;
  const Deliver deliver_;
  const LossSample lossSample_;
  const std::unique_ptr<LossEstimator> lossEstimator_;  // video channels only

  mutable platform::Mutex lock_;
  int64_t base_ GUARDED_BY(lock_) = -1;
  int32_t lastDelivered_ GUARDED_BY(lock_) = -1;
  int64_t nextExpected_ GUARDED_BY(lock_) = 0;
  int32_t currentFrame_ GUARDED_BY(lock_) = 0;
  int32_t highestFrame_ GUARDED_BY(lock_) = -1;
  int64_t highestFrameSendMs_ GUARDED_BY(lock_) = 0;
  std::map<int32_t, FrameAssembly> assemblies_ GUARDED_BY(lock_);
  std::set<int64_t> missing_ GUARDED_BY(lock_);
  int64_t firstFragmentMs_ GUARDED_BY(lock_) = 0;
  int32_t receiveDurationMs_ GUARDED_BY(lock_) = 0;
  int64_t lastDataMs_ GUARDED_BY(lock_) = 0;
  int64_t lastAckMs_ GUARDED_BY(lock_) = 0;
  int64_t lossCheckpoint_ GUARDED_BY(lock_) = 0;
  std::set<int> indicesSinceCheckpoint_ GUARDED_BY(lock_);

  ConsoleThrottle dropLine_;
  ConsoleThrottle lossLine_;
  ConsoleThrottle computeLine_;
};

}  // namespace Sarvon
