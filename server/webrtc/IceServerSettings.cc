#include "server/webrtc/IceServerSettings.h"

#include <cstdio>

#include "common/Log.h"
#include "common/MediaPorts.h"
#include "common/Utility.h"
#include "platform/IniFile.h"
#include "server/webrtc/CandidatePolicy.h"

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

}  // namespace

IceSettings IceSettingsFromServerIni() {
  platform::IniFile ini(GetModuleDirA() + "Server.ini");
  IceSettings settings;
  settings.turnUser = ini.ReadString("config", "turnUser", settings.turnUser);
  settings.turnPassword = ini.ReadString("config", "turnPassword", settings.turnPassword);
  settings.stunServer = ini.ReadString("config", "stunServer", settings.stunServer);
  const std::string ports = ini.ReadString("config", "mediaPorts", "");
  if (!ports.empty() && !ParseMediaPorts(ports, &settings.minPort, &settings.maxPort)) {
    WriteLog(kLogYellow, "WARN", "mediaPorts is not a range such as 50000-50099: any port. ");
  }
  return settings;
}

bool IsValidTurnHost(const std::string& host) {
  std::string rest = host;
  size_t query = rest.find('?');
  if (query != std::string::npos) {
    std::string transport = rest.substr(query);
    if (transport != "?transport=udp" && transport != "?transport=tcp")
      return false;
    rest.resize(query);
  }
  std::string name;
  std::string port;
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    if (close == std::string::npos || close < 2)
      return false;
    for (size_t i = 1; i < close; ++i) {
      char c = rest[i];
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
            c == ':' || c == '.'))
        return false;
    }
    std::string after = rest.substr(close + 1);
    if (after.empty())
      return true;
    return after[0] == ':' && IsPort(after.substr(1));
  }
  size_t colon = rest.find(':');
  name = rest.substr(0, colon);
  if (colon != std::string::npos) {
    port = rest.substr(colon + 1);
    if (!IsPort(port))
      return false;
  }
  if (name.empty() || name.size() > 253)
    return false;
  for (char c : name) {
    if (!IsHostNameChar(c))
      return false;
  }
  return true;
}

webrtc::PeerConnectionInterface::IceServers BuildIceServers(
    const std::vector<std::string>& turnHosts,
    const IceSettings& settings) {
  webrtc::PeerConnectionInterface::IceServers servers;
  if (!turnHosts.empty() && settings.turnPassword.empty()) {
    WriteLog(kLogYellow, "WARN", "no TURN password configured: %zu TURN server(s) left out. ",
             turnHosts.size());
  } else {
    for (const std::string& host : turnHosts) {
      webrtc::PeerConnectionInterface::IceServer server;
      server.uri = "turn:" + host;
      server.username = settings.turnUser;
      server.password = settings.turnPassword;
      printf("[add] turn server:%s. \n", server.uri.c_str());
      servers.push_back(std::move(server));
    }
  }
  if (servers.empty() && !settings.stunServer.empty()) {
    webrtc::PeerConnectionInterface::IceServer server;
    server.uri = "stun:" + settings.stunServer + ":3478";
    printf("[default] stun server:%s. \n", server.uri.c_str());
    servers.push_back(std::move(server));
  }
  return servers;
}

}  // namespace Sarvon
