// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks) of the report payloads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Sarvon {

std::string Base64Encode(const uint8_t* bytes, size_t length);

}  // namespace Sarvon
