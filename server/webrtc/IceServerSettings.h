// The ICE servers of a session: one TURN entry per host that the agent or the launcher sent, with
// the configured user name and password, or one STUN entry on the default STUN server's port 3478
// when there is no usable TURN server. The settings live in Server.ini [config]: turnUser
// (default "kemroduser"), turnPassword (no built-in value) and stunServer (an empty value: no
// STUN server, host candidates only). mediaPorts ("first-last", 1024..65535) narrows the local
// UDP ports of the session's media, so a firewall can be opened for those alone; without it (or
// with a value that is not such a range, which is logged) the system picks any free port.
//
// A TURN host is a host name or IPv4 address (letters, digits, '.', '-', '_') or a bracketed IPv6
// address, with an optional ":port" (1..65535) and an optional "?transport=udp" or "tcp"; any
// other text is refused, so nothing of it reaches the ICE server address. Without a password no
// TURN server is used (the WebRTC layer refuses a TURN server without credentials): the session
// runs on STUN and host candidates. The password is never logged.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <vector>

#include "common/MediaPorts.h"  // ParseMediaPorts, for mediaPorts
#include "rtc/PeerConnection.h"

namespace Sarvon {

struct IceSettings {
  std::string turnUser = "kemroduser";
  std::string turnPassword;
  std::string stunServer = "stun.cloudflare.com";
  int minPort = 0;  // 0, 0: any port
  int maxPort = 0;
};

// Server.ini [config] next to the program; missing keys keep the defaults.
IceSettings IceSettingsFromServerIni();

bool IsValidTurnHost(const std::string& host);

// Prints "[add] turn server:%s. " per TURN entry or "[default] stun server:%s. " for the STUN
// entry (none when stunServer is empty); without a password, logs once that the TURN servers are
// left out.
webrtc::PeerConnectionInterface::IceServers BuildIceServers(
    const std::vector<std::string>& turnHosts,
    const IceSettings& settings);

}  // namespace Sarvon
