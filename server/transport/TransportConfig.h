// What the transport's PeerConnection is made with.
#pragma once

#include <cstdint>
#include <string>

#include "server/transport/SocketConfig.h"

namespace Sarvon {

struct TransportConfig {
  int32_t port = 58008;        // server role: the port to bind; client role: the server's
  std::string ip = "0.0.0.0";  // server role: the address to bind; client role: the server's
  int32_t role = 0;            // 0 server, 1 client
  char sessionId[SocketConfig::kSessionIdSize] = {};
  int32_t timeoutMs = 15000;  // silence after which the peer is timed out

  // Copies the first 10 characters of id, zero padded.
  void SetSessionId(const char* id) {
    SocketConfig padded;
    padded.SetSessionId(id);
    for (size_t i = 0; i < SocketConfig::kSessionIdSize; ++i)
      sessionId[i] = padded.sessionId[i];
  }
};

}  // namespace Sarvon
