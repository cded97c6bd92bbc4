#include "tools/demo/ServerIniCheck.h"

#include <arpa/inet.h>

#include "common/MediaPorts.h"
#include "platform/IniFile.h"
#include "rtc/SdpCheck.h"

namespace demo {

namespace {

// As the WebRTC layer reads a STUN server's host: a bracketed IPv6 address, or an IPv4 address or
// host name (no ':', which would be taken for a port).
bool IsHost(const std::string& text) {
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
    unsigned char address[16];
    return inet_pton(AF_INET6, text.substr(1, text.size() - 2).c_str(), address) == 1;
  }
  return text.find(':') == std::string::npos && rtc::SdpCheck::IsAddressOrHostName(text);
}

}  // namespace

std::string ServerIniProblem(const std::string& path) {
  platform::IniFile ini(path);
  const std::string ports = ini.ReadString("config", "mediaPorts", "");
  int first = 0;
  int last = 0;
  if (!ports.empty() && !Sarvon::ParseMediaPorts(ports, &first, &last)) {
    return "mediaPorts=" + ports +
           " is not a range of UDP ports: first-last, 1024 <= first <= last <= 65535 (for "
           "example 50000-50099)";
  }
  const std::string stun = ini.ReadString("config", "stunServer", "stun.cloudflare.com");
  if (!stun.empty() && !IsHost(stun)) {
    return "stunServer=" + stun +
           " is not a host name or address (the server adds port 3478 itself; an empty value "
           "means no STUN server)";
  }
  return std::string();
}

}  // namespace demo
