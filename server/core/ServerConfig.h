// The start record that main builds and hands to the Conductor, and the main thread's messages.
#pragma once

#include <cstdint>

#include "platform/ThreadMessageQueue.h"

namespace Sarvon {

struct ServerConfig {
  uint32_t mainThreadId = 0;       // every component that needs the main loop posts here
  uint32_t signalPort = 58008;     // handed to ControlStream's configuration
  uint32_t transportPort = 58008;  // the UDP transport mode's port
  uint64_t launcherWindow = 0;     // the launcher's window handle; 0 without one
  int32_t argc = 0;                // command-line arguments including the program name
};

// Thread messages of the main thread (both parameters 0). Only thread messages posted inside the
// process reach the main loop.
constexpr uint32_t WM_PEER_AUTHED = platform::kWmUser + 100;  // 1124: start the WebRTC peer
constexpr uint32_t WM_PEER_CLOSE = platform::kWmUser + 101;   // 1125: stop it
constexpr uint32_t WM_SERVER_QUIT = platform::kWmUser + 102;  // 1126: leave the main loop

// The launcher's window handle from the first argument: a signed 32-bit decimal number (leading
// blanks and a sign allowed, parsing stops at the first non-digit, 0 when nothing parses,
// saturated at the 32-bit limits) widened with its sign.
uint64_t ParseLauncherWindow(const char* argument);

// The record for this start: the given main thread, both ports 58008, argc, and the launcher's
// window from argv[1] when there is one.
ServerConfig MakeServerConfig(uint32_t mainThreadId, int argc, const char* const argv[]);

}  // namespace Sarvon
