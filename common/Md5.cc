/*
 * Computes MD5 incrementally. Update packs bytes into a 64-byte buffer, runs Transform on each
 * full block and keeps a 64-bit bit count in two words. Digest pads a saved copy of the state,
 * encodes the four state words little-endian and then restores the copy, so Update may continue
 * the same message. HexOf resets first, so one object can hash many texts in turn.
 */
#include "common/Md5.h"

#include <cstring>

namespace Sarvon {
namespace {

// Every shift in kShift lies between 4 and 23, so neither shift here reaches 32.
inline uint32_t RotateLeft(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) {
  return (x & y) | (~x & z);
}
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) {
  return (x & z) | (y & ~z);
}
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) {
  return x ^ y ^ z;
}
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) {
  return y ^ (x | ~z);
}

// Per-step shift amounts and sine-derived constants of RFC 1321.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

void EncodeLittleEndian(uint8_t* out, const uint32_t* in, size_t words) {
  for (size_t i = 0; i < words; ++i) {
    out[i * 4] = static_cast<uint8_t>(in[i]);
    out[i * 4 + 1] = static_cast<uint8_t>(in[i] >> 8);
    out[i * 4 + 2] = static_cast<uint8_t>(in[i] >> 16);
    out[i * 4 + 3] = static_cast<uint8_t>(in[i] >> 24);
  }
}

}  // namespace

MD5::MD5() : buffer_{}, digest_{} {
  Reset();
}

void MD5::Reset() {
  count_[0] = count_[1] = 0;
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  finalized_ = false;
}

void MD5::Transform(const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    // The block's 16 words are read little-endian, whatever the host's byte order.
    x[i] = static_cast<uint32_t>(block[i * 4]) | (static_cast<uint32_t>(block[i * 4 + 1]) << 8) |
           (static_cast<uint32_t>(block[i * 4 + 2]) << 16) |
           (static_cast<uint32_t>(block[i * 4 + 3]) << 24);
  }
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    // Each round of 16 steps has its own mixing function and word order: i = 16 picks word
    // (5*16+1) % 16 = 1, i = 32 picks (3*32+5) % 16 = 5, and i = 48 picks 0.
    if (i < 16) {
      f = F(b, c, d);
      g = i;
    } else if (i < 32) {
      f = G(b, c, d);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = H(b, c, d);
      g = (3 * i + 5) % 16;
    } else {
      f = I(b, c, d);
      g = (7 * i) % 16;
    }
    uint32_t next = b + RotateLeft(a + f + kSine[i] + x[g], kShift[i]);
    // The four registers rotate one place per step; after 64 steps they are added into state_,
    // wrapping modulo 2^32.
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void MD5::Update(const uint8_t* data, size_t length) {
  // Any new input, even none, makes the cached digest stale.
  finalized_ = false;
  if (length == 0)
    return;
  // Bytes already buffered: the byte count modulo 64, taken from the bit count.
  size_t index = (count_[0] >> 3) & 0x3F;
  // 64-bit bit count kept as two words, as RFC 1321 does.
  uint64_t bits = (static_cast<uint64_t>(count_[1]) << 32) | count_[0];
  bits += static_cast<uint64_t>(length) << 3;
  count_[0] = static_cast<uint32_t>(bits);
  count_[1] = static_cast<uint32_t>(bits >> 32);

  // With 40 bytes buffered and 30 new ones, room is 24: those fill and transform the buffer, no
  // whole block follows, and the last 6 bytes start a new buffer at index 0.
  size_t room = 64 - index;
  size_t i = 0;
  if (length >= room) {
    std::memcpy(&buffer_[index], data, room);
    Transform(buffer_);
    for (i = room; i + 63 < length; i += 64)
      Transform(&data[i]);
    index = 0;
  }
  std::memcpy(&buffer_[index], &data[i], length - i);
}

void MD5::UpdateString(const std::string& text) {
  Update(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

const uint8_t* MD5::Digest() {
  if (finalized_)
    return digest_;
  // Pad a copy so that the message may go on after this digest.
  uint32_t savedState[4];
  uint32_t savedCount[2];
  uint8_t savedBuffer[64];
  std::memcpy(savedState, state_, sizeof state_);
  std::memcpy(savedCount, count_, sizeof count_);
  std::memcpy(savedBuffer, buffer_, sizeof buffer_);

  uint8_t length[8];
  // The length is encoded before padding, because the padding Updates below advance count_.
  EncodeLittleEndian(length, count_, 2);
  size_t index = (count_[0] >> 3) & 0x3F;
  // The padding ends the data at byte 56 of a block so the 8-byte length completes it: at index 60
  // the pad is 60 bytes, and 60 + 60 + 8 = 128 bytes, two blocks.
  size_t padLength = (index < 56) ? (56 - index) : (120 - index);
  static const uint8_t kPadding[64] = {0x80};
  Update(kPadding, padLength);
  Update(length, 8);
  EncodeLittleEndian(digest_, state_, 4);

  std::memcpy(state_, savedState, sizeof state_);
  std::memcpy(count_, savedCount, sizeof count_);
  std::memcpy(buffer_, savedBuffer, sizeof buffer_);
  // Set only after the restore, because the Updates above cleared it.
  finalized_ = true;
  return digest_;
}

std::string MD5::ToString() {
  static const char kHex[] = "0123456789abcdef";
  const uint8_t* digest = Digest();
  std::string text(32, '0');
  for (int i = 0; i < 16; ++i) {
    // High nibble first, so the byte 0xA5 becomes "a5".
    text[i * 2] = kHex[digest[i] >> 4];
    text[i * 2 + 1] = kHex[digest[i] & 0x0F];
  }
  return text;
}

std::string MD5::HexOf(const std::string& text) {
  Reset();
  UpdateString(text);
  return ToString();
}

}  // namespace Sarvon
