#include "rtc/gst/IceServerUrl.h"

#include <arpa/inet.h>

#include "rtc/SdpCheck.h"

namespace rtc {
namespace gst {
namespace {

const char* SchemeName(IceServerUrl::Scheme scheme) {
  switch (scheme) {
    case IceServerUrl::Scheme::kStun:
      return "stun";
    case IceServerUrl::Scheme::kStuns:
      return "stuns";
    case IceServerUrl::Scheme::kTurn:
      return "turn";
    case IceServerUrl::Scheme::kTurns:
      return "turns";
  }
  return "stun";
}

}  // namespace

std::string IceServerUrl::Escape(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool IceServerUrl::Parse(const std::string& uri, IceServerUrl* out, std::string* error) {
  std::string tmp;
  std::string& why = error ? *error : tmp;
  IceServerUrl url;
  const size_t colon = uri.find(':');
  if (colon == std::string::npos) {
    why = "no scheme";
    return false;
  }
  const std::string scheme = uri.substr(0, colon);
  if (scheme == "stun")
    url.scheme_ = Scheme::kStun;
  else if (scheme == "stuns")
    url.scheme_ = Scheme::kStuns;
  else if (scheme == "turn")
    url.scheme_ = Scheme::kTurn;
  else if (scheme == "turns")
    url.scheme_ = Scheme::kTurns;
  else {
    why = "unknown scheme";
    return false;
  }
  std::string rest = uri.substr(colon + 1);
  if (rest.compare(0, 2, "//") == 0)
    rest.erase(0, 2);  // tolerated, as browsers do
  const size_t query = rest.find('?');
  if (query != std::string::npos) {
    const std::string q = rest.substr(query + 1);
    rest.erase(query);
    if (!url.IsTurn() || (q != "transport=udp" && q != "transport=tcp")) {
      why = "bad query";
      return false;
    }
    url.transport_ = q.substr(10);
  }
  std::string host;
  std::string port;
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos) {
      why = "bad host";
      return false;
    }
    const std::string inner = rest.substr(1, close - 1);
    unsigned char buf[16];
    if (inet_pton(AF_INET6, inner.c_str(), buf) != 1) {
      why = "bad host";
      return false;
    }
    host = rest.substr(0, close + 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') {
        why = "bad host";
        return false;
      }
      port = after.substr(1);
      if (port.empty()) {
        why = "bad port";
        return false;
      }
    }
  } else {
    const size_t pc = rest.find(':');
    host = rest.substr(0, pc);
    if (pc != std::string::npos) {
      port = rest.substr(pc + 1);
      if (port.empty()) {
        why = "bad port";
        return false;
      }
    }
    // Only an IPv4 address or a host name; anything with '@', '/', '%' or blanks is refused.
    if (host.find(':') != std::string::npos || !SdpCheck::IsAddressOrHostName(host)) {
      why = "bad host";
      return false;
    }
    unsigned char buf[16];
    if (inet_pton(AF_INET6, host.c_str(), buf) == 1) {
      why = "bad host";
      return false;
    }
  }
  if (host.empty()) {
    why = "bad host";
    return false;
  }
  url.host_ = host;
  url.port_ = (url.scheme_ == Scheme::kStuns || url.scheme_ == Scheme::kTurns) ? 5349 : 3478;
  if (!port.empty()) {
    if (port.size() > 5) {
      why = "bad port";
      return false;
    }
    unsigned value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') {
        why = "bad port";
        return false;
      }
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) {
      why = "bad port";
      return false;
    }
    url.port_ = static_cast<uint16_t>(value);
  }
  if (out)
    *out = url;
  return true;
}

std::string IceServerUrl::ForWebrtcbin(const std::string& user, const std::string& password) const {
  std::string text = std::string(SchemeName(scheme_)) + "://";
  if (IsTurn())
    text += Escape(user) + ":" + Escape(password) + "@";
  text += host_ + ":" + std::to_string(port_);
  if (!transport_.empty())
    text += "?transport=" + transport_;
  return text;
}

std::string IceServerUrl::Redacted() const {
  std::string text = std::string(SchemeName(scheme_)) + ":" + host_ + ":" + std::to_string(port_);
  if (!transport_.empty())
    text += "?transport=" + transport_;
  return text;
}

}  // namespace gst
}  // namespace rtc
