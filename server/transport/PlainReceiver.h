// The receiving side of an unacknowledged channel: fragments of the newest frame are gathered
// in one 512,000-byte buffer and the frame is delivered once all have arrived; a fragment of a
// newer frame abandons the one being gathered, fragments of older frames are dropped.
//
// A fragment must agree with its frame (index below count, count and length matching the frame
// length, the same frame length as the frame's other fragments); others are dropped, so a
// delivered frame is always whole and uncorrupted.
//
// Threads: OnPacket on the socket's receive thread, Reset on the resetting thread; one lock.
// Frames are delivered while it is held.
#pragma once

#include <cstdint>
#include <functional>
#include <set>

#include "common/ZeroedArray.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "server/transport/ConsoleThrottle.h"
#include "server/transport/MediaFrame.h"
#include "server/transport/PacketHeader.h"
#include "server/transport/TransportConsole.h"

namespace Sarvon {

class PlainReceiver {
 public:
  static constexpr int32_t kBufferSize = 512000;

  using Deliver = std::function<void(const MediaFrame& frame)>;

  PlainReceiver(TransportConsole* console, Deliver deliver);

  // Takes one datagram's header and fragment bytes (header.fragmentLength, known to be within
  // the datagram).
  void OnPacket(const PacketHeader& header, const uint8_t* fragment) EXCLUDES(lock_);
  // Forgets the frame being gathered (current frame -1).
  void Reset() EXCLUDES(lock_);

 private:
  TransportConsole* const console_;
  const Deliver deliver_;
  platform::Mutex lock_;
  // Zero-filled by calloc: only the pages a frame reaches become resident.
  const common::ZeroedArray<uint8_t> buffer_ GUARDED_BY(lock_);
  int32_t currentFrame_ GUARDED_BY(lock_) = -1;
  int32_t currentLength_ GUARDED_BY(lock_) = 0;
  std::set<int> indices_ GUARDED_BY(lock_);
  ConsoleThrottle dropLine_;
};

}  // namespace Sarvon
