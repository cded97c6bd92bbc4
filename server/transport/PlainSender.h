// The sending side of an unacknowledged channel: each fragment is sent once, in one datagram
// buffer of the channel's, with the channel's packet counter. Sends are serialised here, so
// several threads may send on one channel.
#pragma once

#include <cstdint>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "server/transport/DatagramSink.h"
#include "server/transport/Fragmentation.h"
#include "server/transport/MediaFrame.h"

namespace Sarvon {

class PlainSender {
 public:
  PlainSender(uint32_t payloadType, DatagramSink* sink);

  // Sends every fragment of the frame (none for an empty frame). Returns 0.
  int Send(const MediaFrame& frame) EXCLUDES(lock_);
  // Numbering starts at 0 again.
  void Reset() EXCLUDES(lock_);

 private:
  const uint32_t payloadType_;
  DatagramSink* const sink_;
  platform::Mutex lock_;
  int64_t packetCounter_ GUARDED_BY(lock_) = -1;
  uint8_t datagram_[Fragmentation::kMaxMediaDatagramSize] GUARDED_BY(lock_) = {};
};

}  // namespace Sarvon
