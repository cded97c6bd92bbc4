// Little-endian fields of the records the deliverables exchange as bytes (transport datagrams,
// data-channel records, launcher-link payloads, input records). Fields are read and written byte
// by byte at their offset, so an unaligned field is fine and the host's byte order does not
// matter. The caller makes sure the bytes exist.
#pragma once

#include <cstdint>

namespace common {

inline uint16_t LoadLe16(const uint8_t* in) {
  return static_cast<uint16_t>(in[0] | (in[1] << 8));
}

inline uint32_t LoadLe32(const uint8_t* in) {
  return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

inline void StoreLe16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

inline void StoreLe32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void StoreLe64(uint8_t* out, uint64_t value) {
  for (int i = 0; i < 8; ++i)
    out[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace common
