// The sending side of a reliable channel: cuts frames into the send ring, takes the peer's
// acknowledgements, and sends again what the peer reports missing (at once, then at most once
// per rto for each packet) and every frame whose timer runs out before the peer's cumulative
// base covers its last packet. Frames are resent until acknowledged; the retry limit only
// decides when a warning is printed.
//
// A frame keeps its timer until the acknowledged base covers its last packet (not merely until
// the peer reports a later frame): a lost last fragment of the newest frame is otherwise never
// reported missing, as no higher packet follows it, and would be lost when the sender goes idle.
// Once the peer has seen a frame, its timer sends only the frame's last packet again: what the
// peer misses below that packet it names itself.
//
// Threads: Send on the callers' sending threads (serialised here), OnAck on the
// socket's receive thread, ResendCheck on the channel's resend thread. The acknowledgement
// words are atomics; the sent-frame map and the negative-acknowledgement set share one lock,
// taken apart from the ring's lock, never together.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <set>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "server/transport/AckPacket.h"
#include "server/transport/ConsoleThrottle.h"
#include "server/transport/MediaFrame.h"
#include "server/transport/SendRing.h"
#include "server/transport/TransportConsole.h"

namespace Sarvon {

class ReliableSender {
 public:
  // ringSlots 0 makes a sender without a ring, which refuses every frame (the client's video
  // channel sends nothing).
  ReliableSender(uint32_t payloadType,
                 int retryLimit,
                 int ringSlots,
                 DatagramSink* sink,
                 TransportConsole* console);

  // 0 sent; -1 refused, nothing sent or recorded: the ring cannot take the frame ("buffer
  // full"), or the frame is empty (the peer would wait for its sequence number forever).
  int Send(const MediaFrame& frame, int64_t nowMs, int32_t rtoMs) EXCLUDES(sendLock_, lock_);

  // Takes an acknowledgement from the peer. One that claims more than was sent is ignored.
  void OnAck(const AckPacket& ack) EXCLUDES(lock_);

  // One pass of the resend thread; rtoMs is the channel's present rto.
  void ResendCheck(int64_t nowMs, int32_t rtoMs) EXCLUDES(lock_);

  // Forgets everything sent: numbering starts at 0 again. Only while no other thread uses it.
  void Reset() EXCLUDES(sendLock_, lock_);

  // Bytes the ring can still take ((free slots) x 1360); 0 without a ring.
  int FreeSendSpace() const;
  int32_t LastSentFrame() const { return lastSentFrame_.load(); }
  int32_t PeerLastDelivered() const { return peerLastDelivered_.load(); }
  int64_t AckedBase() const { return ackedBase_.load(); }

 private:
  struct SentFrame {
    int32_t sequence = 0;
    int64_t firstPacket = 0;
    int32_t fragmentCount = 0;
    int32_t retries = 0;
    int32_t length = 0;
    int64_t lastSendMs = 0;
    int64_t rtoMs = 0;
  };

  const uint32_t payloadType_;
  const int retryLimit_;
  TransportConsole* const console_;
  // One frame at a time: its packets take consecutive numbers. Taken before lock_ and before the
  // ring's lock, never with the ring's lock held.
  platform::Mutex sendLock_ ACQUIRED_BEFORE(lock_);
  SendRing ring_;

  std::atomic<int64_t> lastPacket_{-1};
  std::atomic<int32_t> lastSentFrame_{-1};
  std::atomic<int32_t> peerHighestFrame_{-1};
  std::atomic<int64_t> ackedBase_{-1};
  std::atomic<int32_t> peerLastDelivered_{-1};

  platform::Mutex lock_;
  std::map<int32_t, SentFrame> sentFrames_ GUARDED_BY(lock_);
  std::set<int64_t> missing_ GUARDED_BY(lock_);  // negatively acknowledged packet numbers
  uint64_t passes_ GUARDED_BY(lock_) = 0;

  ConsoleThrottle resendLine_;
  ConsoleThrottle tooManyLine_;
  ConsoleThrottle missingLine_;
  ConsoleThrottle fullLine_;
};

}  // namespace Sarvon
