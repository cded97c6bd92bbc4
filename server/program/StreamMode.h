// How the current client streams: set when a client connects, back to kNone when its signal
// closes.
#pragma once

namespace Sarvon {

enum class StreamMode { kNone, kWebRtc, kUdpTransport };

}  // namespace Sarvon
