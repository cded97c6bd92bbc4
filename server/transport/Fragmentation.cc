/*
 * Cuts frames into 1360-byte fragments and checks received ones: Count, Offset and Length fix the
 * layout, WriteFragment fills one datagram from it, and Fits guards the receiver's copy into its
 * frame buffer.
 */
#include "server/transport/Fragmentation.h"

#include <cmath>
#include <cstring>

namespace Sarvon {

int Fragmentation::Count(int64_t frameLength) {
  if (frameLength <= 0)
    return 0;
  // Floating point, then truncated, as the peer computes it; exact for any 32-bit length.
  return static_cast<int>(std::ceil(static_cast<double>(frameLength) / kFragmentSize));
}

int Fragmentation::Length(int64_t frameLength, int index) {
  // Example: a 3000-byte frame has 3 fragments; index 2 starts at offset 2720 and is 280 bytes
  // long.
  if (index < 0 || index >= Count(frameLength))
    return 0;
  int64_t rest = frameLength - Offset(index);
  return static_cast<int>(rest < kFragmentSize ? rest : kFragmentSize);
}

size_t Fragmentation::WriteFragment(PacketHeader header,
                                    const uint8_t* frame,
                                    int index,
                                    uint8_t* out) {
  int length = Length(header.frameLength, index);
  int count = Count(header.frameLength);
  // A frame needing more than 65535 fragments cannot be described in the 16-bit count field, so
  // nothing is written.
  if (length == 0 || count > kMaxFragments)
    return 0;
  header.fragmentCount = static_cast<uint16_t>(count);
  header.fragmentIndex = static_cast<uint16_t>(index);
  header.fragmentLength = static_cast<uint16_t>(length);
  header.Encode(out);
  std::memcpy(out + PacketHeader::kSize, frame + Offset(index), static_cast<size_t>(length));
  return PacketHeader::kSize + static_cast<size_t>(length);
}

bool Fragmentation::Fits(const PacketHeader& header, size_t datagramLength, int64_t capacity) {
  if (header.frameLength <= 0)
    return false;
  if (header.fragmentLength > kFragmentSize)
    return false;
  if (datagramLength < PacketHeader::kSize + header.fragmentLength)
    return false;
  // Offset works in 64 bits, so even index 65535 times 1360 cannot overflow before the comparison
  // with capacity.
  return Offset(header.fragmentIndex) + header.fragmentLength <= capacity;
}

}  // namespace Sarvon
