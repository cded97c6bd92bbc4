// How a frame is cut into media datagrams: ceil(length / 1360) fragments, fragment i carrying
// bytes i * 1360 onward, every fragment but the last exactly 1360 bytes; a frame of length 0
// makes no datagram. A receiver places fragment i at offset i * 1360 of its frame buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/transport/PacketHeader.h"

namespace Sarvon {

class Fragmentation {
 public:
  static constexpr int kFragmentSize = 1360;
  static constexpr size_t kMaxMediaDatagramSize = PacketHeader::kSize + kFragmentSize;  // 1408
  // The fragment count is a 16-bit field: longer frames cannot be sent.
  static constexpr int kMaxFragments = 0xFFFF;

  // Number of fragments of a frame; 0 for a length of 0 or less.
  static int Count(int64_t frameLength);
  // Offset of fragment `index` in its frame.
  static int64_t Offset(int index) { return static_cast<int64_t>(index) * kFragmentSize; }
  // Length of fragment `index` of a frame; 0 when the frame has no such fragment.
  static int Length(int64_t frameLength, int index);

  // Writes fragment `index` of `frame` as one media datagram into `out` (at least
  // kMaxMediaDatagramSize bytes): `header` gives the per-frame and per-packet fields, the
  // fragment count, index and length are filled here. Returns the datagram's length, 0 when
  // the frame has no such fragment.
  static size_t WriteFragment(PacketHeader header, const uint8_t* frame, int index, uint8_t* out);

  // Whether a received media datagram of `datagramLength` bytes can be placed in a frame
  // buffer of `capacity` bytes: a positive frame length, a fragment of at most 1360 bytes that
  // the datagram holds in full and that ends within the buffer. Others are dropped.
  static bool Fits(const PacketHeader& header, size_t datagramLength, int64_t capacity);
};

}  // namespace Sarvon
