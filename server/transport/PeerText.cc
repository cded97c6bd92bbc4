/*
 * Turns raw peer bytes into printable text for console lines, and builds a short escaped prefix of
 * a session id by running the escaper on at most three of its bytes.
 */
#include "server/transport/PeerText.h"

#include <cstdio>

namespace Sarvon {

std::string EscapePeerBytes(const uint8_t* data, size_t length) {
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    uint8_t byte = data[i];
    // Bytes 0x20 to 0x7E pass unchanged except the backslash, which is escaped too so that a
    // peer's own "\x" text cannot pass for an escape; for example, byte 0x0A becomes the four
    // characters \x0a.
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      text += static_cast<char>(byte);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      text += escaped;
    }
  }
  return text;
}

std::string SessionIdPrefix(const char* id, size_t size) {
  constexpr size_t kShown = 3;
  size_t length = 0;
  // The scan stops at the first zero byte or at size, so an unterminated id is never read past
  // size.
  while (length < size && id[length] != '\0')
    ++length;
  size_t shown = length < kShown ? length : kShown;
  std::string text = EscapePeerBytes(reinterpret_cast<const uint8_t*>(id), shown);
  if (length > shown)
    text += "...";
  return text;
}

}  // namespace Sarvon
