/*
 * Encodes bytes as base64 three at a time: each 24-bit group gives four 6-bit indices into the
 * alphabet, and a tail of one or two bytes is padded with "=".
 */
#include "telemetry/Base64Encode.h"

namespace Sarvon {

std::string Base64Encode(const uint8_t* bytes, size_t length) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Four characters for each started group of three; for example, 5 bytes reserve 8. A length of 0
  // gives an empty string.
  text.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    text += kAlphabet[group >> 18];
    text += kAlphabet[(group >> 12) & 63];
    text += kAlphabet[(group >> 6) & 63];
    text += kAlphabet[group & 63];
  }
  // One leftover byte yields two characters and "=="; for example, "M" becomes "TQ==".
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

}  // namespace Sarvon
