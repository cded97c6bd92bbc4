// What the UDP-mode conductor is made with.
#pragma once

#include <cstdint>
#include <string>

namespace Sarvon {

struct SarvonConductorConfig {
  int32_t port = 58008;
  std::string ip = "0.0.0.0";
  // The id that pings must carry until UpdateSessionId replaces it; the deployment provides it
  // ([config] initialSessionId of Server.ini). Empty: no one is let in until then.
  std::string initialSessionId;
  int32_t timeoutMs = 15000;  // silence after which the peer is timed out
};

// The conductor's configuration from the server's INI file: [config] initialSessionId (only its
// first 10 characters count); the listening address and port are the transport's own.
SarvonConductorConfig ReadSarvonConductorConfig(const std::string& iniPath);

}  // namespace Sarvon
