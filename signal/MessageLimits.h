// The largest message and members the library takes from the agent. The agent relays texts that
// a client wrote, so each limit is far above what a real client sends and far below what would
// cost the host memory; a message over a limit is dropped whole, with one log line, before any
// member of it is copied on. An SDP is bounded as the WebRTC layer's own check bounds it.
#pragma once

#include <cstddef>

namespace Sarvon {

struct MessageLimits {
  static constexpr size_t kSdpBytes = 256 * 1024;
  // A whole received text: the longest SDP with every line end escaped, and the rest.
  static constexpr size_t kMessageBytes = kSdpBytes + kSdpBytes / 4 + 4 * 1024;
  static constexpr size_t kCandidateBytes = 1024;  // a real candidate line has about 100
  static constexpr size_t kMidBytes = 64;
  static constexpr size_t kTypeBytes = 64;
  // "from", "to", "channel", "endpointType", "appcode", "realip", "status", "sk".
  static constexpr size_t kFieldBytes = 256;
  // The longest "turnServerList" text ("turn_servers" entries are bounded by their members). How
  // many entries a list has is bounded only by the whole message: the server decides how many
  // hosts it keeps.
  static constexpr size_t kTurnServerBytes = 512;
  // The "reason" of "PC_disconnect" (any JSON type), as written back.
  static constexpr size_t kReasonBytes = 256;
};

}  // namespace Sarvon
