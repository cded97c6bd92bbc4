// Peer bytes made safe for a console line: printable ASCII stays, everything else (and the
// backslash) is shown as \xNN, so a peer cannot forge lines or send control sequences.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Sarvon {

std::string EscapePeerBytes(const uint8_t* data, size_t length);

// A session id as the console may show it: the text up to its first zero byte, of which only
// the first 3 characters are shown (escaped), followed by "..." when there is more.
std::string SessionIdPrefix(const char* id, size_t size);

}  // namespace Sarvon
