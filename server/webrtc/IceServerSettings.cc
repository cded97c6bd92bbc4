#include "server/webrtc/IceServerSettings.h"

#include <cstdio>

#include "common/Log.h"
#include "common/MediaPorts.h"
#include "common/Utility.h"
#include "platform/IniFile.h"
#include "rtc/TurnRelays.h"
#include "server/webrtc/CandidatePolicy.h"
#include "server/webrtc/IceHostResolver.h"

namespace Sarvon {

namespace {

bool IsHostNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

bool IsPort(const std::string& text) {
  int port = 0;
  return ParseCandidatePort(text, &port) && port >= 1;
}

// Splits a TURN host into its name or address (without the brackets of an IPv6 address) and what
// follows it (":port", "?transport=..."); IsValidTurnHost checks both parts.
void SplitTurnHost(const std::string& host, std::string* name, std::string* rest) {
  size_t end = 0;
  if (!host.empty() && host[0] == '[' && host.find(']') != std::string::npos) {
    end = host.find(']') + 1;
    *name = host.substr(1, end - 2);
  } else {
    end = host.find_first_of(":?");
    if (end == std::string::npos)
      end = host.size();
    *name = host.substr(0, end);
  }
  *rest = host.substr(end);
}

// The numeric address of a name for a URI: an IPv6 address in brackets.
std::string UriHost(const std::string& address) {
  return address.find(':') == std::string::npos ? address : "[" + address + "]";
}

// The numeric address of the name, or false with a throttled line that names it: the server
// is then left out of this client's ICE servers.
bool NumericAddress(const std::string& name, const NumericHost& numeric, std::string* address) {
  if (IceHostResolver::IsNumeric(name)) {
    *address = name;
    return true;
  }
  if (numeric(name, address))
    return true;
  WRITE_LOG_LIMITED(kLogYellow, "WARN",
                    "ICE server %.253s left out: its name has no address (yet). ", name.c_str());
  return false;
}

}  // namespace

IceSettings IceSettingsFromServerIni() {
  platform::IniFile ini(GetModuleDirA() + "Server.ini");
  IceSettings settings;
  settings.turnUser = ini.ReadString("config", "turnUser", settings.turnUser);
  settings.turnPassword = ini.ReadString("config", "turnPassword", settings.turnPassword);
  settings.stunServer = ini.ReadString("config", "stunServer", settings.stunServer);
  const std::string ports = ini.ReadString("config", "mediaPorts", "");
  if (!ports.empty() && !ParseMediaPorts(ports, &settings.minPort, &settings.maxPort)) {
    WriteLog(kLogYellow, "WARN", "mediaPorts=%.64s is not a range such as 50000-50099: any port. ",
             ports.c_str());
  }
  return settings;
}

std::string IceHostName(const std::string& host) {
  std::string name;
  std::string rest;
  SplitTurnHost(host, &name, &rest);
  return name;
}

bool IsValidTurnHost(const std::string& host) {
  std::string name;
  std::string rest;
  SplitTurnHost(host, &name, &rest);
  const size_t query = rest.find('?');
  if (query != std::string::npos) {
    const std::string transport = rest.substr(query);
    if (transport != "?transport=udp" && transport != "?transport=tcp")
      return false;
    rest.resize(query);
  }
  if (!rest.empty() && (rest[0] != ':' || !IsPort(rest.substr(1))))
    return false;
  if (name.empty())
    return false;
  // Brackets hold an IPv6 address and nothing else: of numeric addresses, only those have a ':'.
  if (host[0] == '[')
    return IceHostResolver::IsNumeric(name) && name.find(':') != std::string::npos;
  if (name.size() > 253)
    return false;
  for (char c : name) {
    if (!IsHostNameChar(c))
      return false;
  }
  return true;
}

webrtc::PeerConnectionInterface::IceServers BuildIceServers(
    const std::vector<std::string>& turnHosts,
    const IceSettings& settings,
    const NumericHost& numeric) {
  webrtc::PeerConnectionInterface::IceServers servers;
  if (!turnHosts.empty() && settings.turnPassword.empty()) {
    WriteLog(kLogYellow, "WARN", "no TURN password configured: %zu TURN server(s) left out. ",
             turnHosts.size());
  } else {
    int relays = 0;
    size_t leftOut = 0;
    for (const std::string& host : turnHosts) {
      std::string name;
      std::string rest;
      std::string address;
      SplitTurnHost(host, &name, &rest);
      // The ICE layer takes no more relays (the rest it would refuse at random): the newest
      // hosts are given, a host without an address makes room for the next.
      const int cost = webrtc::TurnRelaysOf("turn:" + rest);
      if (relays + cost > webrtc::kMaxTurnRelays) {
        ++leftOut;
        continue;
      }
      if (!NumericAddress(name, numeric, &address))
        continue;
      relays += cost;
      webrtc::PeerConnectionInterface::IceServer server;
      server.uri = "turn:" + UriHost(address) + rest;
      server.username = settings.turnUser;
      server.password = settings.turnPassword;
      printf("[add] turn server:turn:%s. \n", host.c_str());
      servers.push_back(std::move(server));
    }
    if (leftOut > 0) {
      WRITE_LOG_LIMITED(kLogYellow, "WARN",
                        "TURN servers left out: %zu (a connection's ICE layer takes %d relays). ",
                        leftOut, webrtc::kMaxTurnRelays);
    }
  }
  if (servers.empty() && !settings.stunServer.empty()) {
    std::string address;
    if (NumericAddress(IceHostName(settings.stunServer), numeric, &address)) {
      webrtc::PeerConnectionInterface::IceServer server;
      server.uri = "stun:" + UriHost(address) + ":3478";
      printf("[default] stun server:stun:%s:3478. \n", settings.stunServer.c_str());
      servers.push_back(std::move(server));
    }
  }
  return servers;
}

}  // namespace Sarvon
