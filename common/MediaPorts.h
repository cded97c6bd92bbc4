// Server.ini [config] mediaPorts: the local UDP ports of a session's media, "first-last". Read
// by the server's WebRTC session and checked by the demo before it starts one.
//
// Pure functions; any thread.
#pragma once

#include <string>

namespace Sarvon {

// "first-last" with 1024 <= first <= last <= 65535 (blanks around the numbers allowed); false,
// leaving the outputs alone, for any other text.
bool ParseMediaPorts(const std::string& text, int* first, int* last);

}  // namespace Sarvon
