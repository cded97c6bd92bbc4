/*
 * Builds random version 4 GUIDs from 16 bytes of getrandom and prints them in two hexadecimal
 * forms: the braced, hyphenated Windows text and a 32-character key text. The version and variant
 * bits are forced over the random bytes before the fields are filled.
 */
#include "platform/Guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>

#include "platform/LastError.h"

namespace platform {

bool CreateGuid(Guid* guid) {
  uint8_t bytes[16];
  size_t got = 0;
  // getrandom may hand back fewer bytes than asked, so it is called until all 16 are in; an
  // interrupted call is retried and any other failure ends it.
  while (got < sizeof(bytes)) {
    const ssize_t result = getrandom(bytes + got, sizeof(bytes) - got, 0);
    if (result < 0 && errno == EINTR)
      continue;
    if (result <= 0) {
      SetLastError(ErrorFromErrno(errno));
      return false;
    }
    got += static_cast<size_t>(result);
  }
  // The first four bytes make data1 most significant first, as do bytes 4 and 5 for data2.
  guid->data1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  guid->data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  // Version 4 in the top four bits of data3; variant 10 in the top two bits of data4[0].
  guid->data3 = static_cast<uint16_t>(((bytes[6] & 0x0F) | 0x40) << 8 | bytes[7]);
  // Example: a byte 0xFF becomes 0xBF, and byte 6 at 0xA7 gives a data3 high byte of 0x47.
  guid->data4[0] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  for (int i = 1; i < 8; ++i)
    guid->data4[i] = bytes[8 + i];
  return true;
}

std::string GuidToString(const Guid& guid) {
  char text[40];
  // The braced form is 38 characters, so the 40-byte buffer holds it with its terminator.
  std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                guid.data1, guid.data2, guid.data3, guid.data4[0], guid.data4[1], guid.data4[2],
                guid.data4[3], guid.data4[4], guid.data4[5], guid.data4[6], guid.data4[7]);
  return text;
}

std::string GuidToKeyText(const Guid& guid) {
  char text[40];
  // Only the third field uses lower-case hex; the rest of the 32 characters are upper case.
  std::snprintf(text, sizeof(text), "%08X%04X%04x%02X%02X%02X%02X%02X%02X%02X%02X", guid.data1,
                guid.data2, guid.data3, guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3],
                guid.data4[4], guid.data4[5], guid.data4[6], guid.data4[7]);
  return text;
}

}  // namespace platform
