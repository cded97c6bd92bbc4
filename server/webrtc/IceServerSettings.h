// The ICE servers of a session: one TURN entry per host that the agent or the launcher sent, the
// newest as many as the ICE layer takes, with the configured user name and password, or one STUN
// entry on the default STUN server's port 3478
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
// Any thread; nothing is kept between calls. BuildIceServers reads the servers' addresses through
// the function passed in (the server's resolver in the product) and logs; IceSettingsFromServerIni
// reads Server.ini.
#pragma once

#include <functional>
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

// The name or address in a TURN host or in stunServer, without the brackets of an IPv6 address
// and without a port or transport after it.
std::string IceHostName(const std::string& host);

// The numeric address of a host name (IceHostResolver::Find in the product): false while it has
// none. Never waits.
using NumericHost = std::function<bool(const std::string& name, std::string* address)>;

// turnHosts: newest first. Prints "[add] turn server:%s. " per TURN entry or "[default] stun
// server:%s. " for the STUN entry (none when stunServer is empty), with the server's name as
// configured; without a password, logs once that the TURN servers are left out. The TURN entries
// are taken from turnHosts in its order while the connection's ICE layer has relays left
// (webrtc::kMaxTurnRelays: a host without "?transport=" takes two relays, UDP and TCP, one with
// it takes one). A host that does not fit is left out and the walk goes on, so with one relay left
// a later host with "?transport=" takes it: a newer host without a transport can be left out
// while an older one with it is used. A throttled line counts the hosts left out for the relays.
// The entries carry numeric addresses, those of names from `numeric`: a server whose name has
// none is left out, with a throttled line naming it, and the next host takes its place (the
// session runs on the STUN server when no TURN server is left).
webrtc::PeerConnectionInterface::IceServers BuildIceServers(
    const std::vector<std::string>& turnHosts,
    const IceSettings& settings,
    const NumericHost& numeric);

}  // namespace Sarvon
