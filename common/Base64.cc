/*
 * Turns bytes into Base64 text and back. The encoder packs each three bytes into a 24-bit group
 * and writes its four 6-bit indexes through kAlphabet. Both decoders map characters back through
 * Base64Value and rebuild the same 24-bit groups: the lenient one keeps whatever it can, and the
 * strict one refuses any text the encoder could not have written.
 */
#include "common/Base64.h"

namespace Sarvon {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Six-bit value of a Base64 alphabet byte, -1 for any other byte.
int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(const uint8_t* bytes, size_t length) {
  std::string text;
  // The size is exact because every started group of three bytes becomes four characters, so 0
  // bytes give an empty string and 4 bytes give 8 characters.
  text.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    text += kAlphabet[group >> 18];
    text += kAlphabet[(group >> 12) & 63];
    text += kAlphabet[(group >> 6) & 63];
    text += kAlphabet[group & 63];
  }
  // At most one or two bytes are left over, and the missing low bytes count as zero bits, so the
  // single byte 0xFF gives indexes 63 and 48 and the text "/w==".
  if (length - i == 1) {
    uint32_t group = uint32_t{bytes[i]} << 16;
    text += kAlphabet[group >> 18];
    text += kAlphabet[(group >> 12) & 63];
    text += "==";
  } else if (length - i == 2) {
    uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
    text += kAlphabet[group >> 18];
    text += kAlphabet[(group >> 12) & 63];
    text += kAlphabet[(group >> 6) & 63];
    text += '=';
  }
  return text;
}

const std::string& Base64Decode(const std::string& encoded, std::string& out) {
  out.clear();
  uint32_t group = 0;
  int groupCount = 0;
  int bytesPerGroup = 3;  // lowered by each "=", and never restored
  for (unsigned char c : encoded) {
    int value;
    if (c == '=') {
      value = 0;
      if (bytesPerGroup > 0)
        --bytesPerGroup;
    } else {
      value = Base64Value(c);
      if (value < 0)
        continue;
    }
    group = (group << 6) | static_cast<uint32_t>(value);
    if (++groupCount < 4)
      continue;
    // The first byte of a completed group is always kept; "TQ==" lowers bytesPerGroup to 1 and
    // yields the single byte 0x4D.
    out.push_back(static_cast<char>((group >> 16) & 0xFF));
    if (bytesPerGroup >= 2)
      out.push_back(static_cast<char>((group >> 8) & 0xFF));
    if (bytesPerGroup >= 3)
      out.push_back(static_cast<char>(group & 0xFF));
    group = 0;
    groupCount = 0;
  }
  return out;
}

bool Base64DecodeStrict(const std::string& text, std::string* bytes) {
  bytes->clear();
  // An empty text passes and gives no bytes.
  if (text.size() % 4 != 0)
    return false;
  bytes->reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      unsigned char c = static_cast<unsigned char>(text[i + k]);
      if (c == '=') {
        // Padding only closes the last group, and only its last one or two characters.
        if (!last || k < 2) {
          bytes->clear();
          return false;
        }
        ++padding;
        values[k] = 0;
        continue;
      }
      // Once a "=" has been seen in the group, any later non-"=" character is refused, so "AB=C"
      // fails.
      values[k] = padding > 0 ? -1 : Base64Value(c);
      if (values[k] < 0) {
        bytes->clear();
        return false;
      }
    }
    uint32_t group = (static_cast<uint32_t>(values[0]) << 18) |
                     (static_cast<uint32_t>(values[1]) << 12) |
                     (static_cast<uint32_t>(values[2]) << 6) | static_cast<uint32_t>(values[3]);
    // The bits that the padding leaves unused must be zero, so each byte string has exactly
    // one text.
    const uint32_t unused = padding == 2 ? 0xFFFF : padding == 1 ? 0xFF : 0;
    // For "QR==" the group is 0x411000 and its low 16 bits 0x1000 are set, so it is refused;
    // "QQ==" gives 0x410000 and the byte 0x41.
    if (group & unused) {
      bytes->clear();
      return false;
    }
    bytes->push_back(static_cast<char>(group >> 16));
    if (padding < 2)
      bytes->push_back(static_cast<char>(group >> 8));
    if (padding < 1)
      bytes->push_back(static_cast<char>(group));
  }
  return true;
}

}  // namespace Sarvon
