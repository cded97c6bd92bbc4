// GUIDs (CoCreateGuid and StringFromGUID2 on Windows): random RFC 4122 version 4 identifiers.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The Windows GUID layout: data1 to data3 are numbers, data4 is eight bytes.
struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
};

// Makes a new random GUID (version 4, RFC 4122 variant) from the kernel's random source. False
// with the last error set when no randomness can be had.
bool CreateGuid(Guid* guid);

// The text form Windows prints: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex.
std::string GuidToString(const Guid& guid);

// The session key's source text: the fields without braces or hyphens, 32 characters, upper-case
// hex except the third field, which is lower case ("%08X%04X%04x" then the eight bytes "%02X").
std::string GuidToKeyText(const Guid& guid);

}  // namespace platform
