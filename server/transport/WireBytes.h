// Little-endian field access for the transport's datagrams. Every layout is written and read
// field by field at its offset (several fields are unaligned), never through a packed struct.
// Reads take the received length: a field that lies beyond it reads as 0, as the receiver's
// cleared buffer makes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/LittleEndian.h"

namespace Sarvon {
namespace wire {

inline void PutU8(uint8_t* out, size_t offset, uint8_t value) {
  out[offset] = value;
}

inline void PutU16(uint8_t* out, size_t offset, uint16_t value) {
  common::StoreLe16(out + offset, value);
}

inline void PutU32(uint8_t* out, size_t offset, uint32_t value) {
  common::StoreLe32(out + offset, value);
}

inline void PutU64(uint8_t* out, size_t offset, uint64_t value) {
  common::StoreLe64(out + offset, value);
}

inline void PutI32(uint8_t* out, size_t offset, int32_t value) {
  PutU32(out, offset, static_cast<uint32_t>(value));
}

inline void PutI64(uint8_t* out, size_t offset, int64_t value) {
  PutU64(out, offset, static_cast<uint64_t>(value));
}

inline void PutF32(uint8_t* out, size_t offset, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  PutU32(out, offset, bits);
}

// Reads fields of a received datagram of `length` bytes; bytes past the end read as 0.
class Reader {
 public:
  Reader(const uint8_t* data, size_t length) : data_(data), length_(data ? length : 0) {}

  uint8_t U8(size_t offset) const { return offset < length_ ? data_[offset] : 0; }
  uint16_t U16(size_t offset) const {
    uint8_t bytes[2];
    Bytes(offset, bytes, sizeof bytes);
    return common::LoadLe16(bytes);
  }
  uint32_t U32(size_t offset) const {
    uint8_t bytes[4];
    Bytes(offset, bytes, sizeof bytes);
    return common::LoadLe32(bytes);
  }
  uint64_t U64(size_t offset) const {
    return U32(offset) | (static_cast<uint64_t>(U32(offset + 4)) << 32);
  }
  int32_t I32(size_t offset) const { return static_cast<int32_t>(U32(offset)); }
  int64_t I64(size_t offset) const { return static_cast<int64_t>(U64(offset)); }
  float F32(size_t offset) const {
    uint32_t bits = U32(offset);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  // Copies count bytes from offset; bytes past the end are 0.
  void Bytes(size_t offset, uint8_t* out, size_t count) const {
    for (size_t i = 0; i < count; ++i)
      out[i] = U8(offset + i);
  }
  size_t Length() const { return length_; }

 private:
  const uint8_t* data_;
  size_t length_;
};

}  // namespace wire
}  // namespace Sarvon
