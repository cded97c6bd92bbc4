// STUN and TURN server addresses from the configuration, checked and turned into the URL forms
// webrtcbin takes ("stun://host:port", "turn://user:password@host:port"). The user name and
// password are URL-escaped; the host must be an IPv4 address, a bracketed IPv6 address or a host
// name. Credentials never appear in Redacted(), the only form the layer logs.
#pragma once

#include <cstdint>
#include <string>

namespace rtc {
namespace gst {

class IceServerUrl {
 public:
  enum class Scheme { kStun, kStuns, kTurn, kTurns };

  // Parses "stun:host[:port]", "turn:host[:port][?transport=udp|tcp]" (also "stuns:", "turns:").
  // False with *error set for an unknown scheme, a bad host, port or query.
  static bool Parse(const std::string& uri, IceServerUrl* out, std::string* error);

  // Percent-encodes every byte but the RFC 3986 unreserved characters.
  static std::string Escape(const std::string& text);

  Scheme scheme() const { return scheme_; }
  bool IsTurn() const { return scheme_ == Scheme::kTurn || scheme_ == Scheme::kTurns; }
  const std::string& host() const { return host_; }  // IPv6 with its brackets
  uint16_t port() const { return port_; }
  const std::string& transport() const { return transport_; }  // "", "udp" or "tcp"

  // The webrtcbin form; user and password are used (escaped) for TURN only.
  std::string ForWebrtcbin(const std::string& user, const std::string& password) const;
  // "turn:host:port" without credentials, for log lines.
  std::string Redacted() const;

 private:
  Scheme scheme_ = Scheme::kStun;
  std::string host_;
  uint16_t port_ = 3478;
  std::string transport_;
};

}  // namespace gst
}  // namespace rtc
