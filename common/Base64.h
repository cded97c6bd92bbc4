// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks), the one copy every
// deliverable and stand-in links: the telemetry library encodes its report payloads, the server
// decodes the client's application description leniently, and the stand-in telemetry service
// decodes reports strictly so that it refuses a malformed one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Sarvon {

std::string Base64Encode(const uint8_t* bytes, size_t length);

// Lenient: decodes into out and returns it. Bytes outside the alphabet are skipped; each "="
// lowers the bytes taken from every later group, and an incomplete last group is dropped.
const std::string& Base64Decode(const std::string& encoded, std::string& out);

// Strict: accepts only what Base64Encode gives (groups of four, "=" only to close the last
// group, unused bits zero); false otherwise, with bytes emptied.
bool Base64DecodeStrict(const std::string& text, std::string* bytes);

}  // namespace Sarvon
