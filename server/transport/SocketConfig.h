// The configuration of a transport socket, copied from the channel that creates it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace Sarvon {

struct SocketConfig {
  static constexpr size_t kSessionIdSize = 10;

  int32_t port = 58008;
  std::string ip = "0.0.0.0";           // the local IPv4 address to bind (server role)
  char sessionId[kSessionIdSize] = {};  // 10 characters, no terminator; empty accepts no one
  int32_t timeoutMs = 15000;            // silence after which the peer is timed out

  // Copies the first 10 characters of id; a shorter id is padded with zero bytes, a null id
  // leaves the id empty.
  void SetSessionId(const char* id) {
    std::memset(sessionId, 0, kSessionIdSize);
    if (!id)
      return;
    for (size_t i = 0; i < kSessionIdSize && id[i] != '\0'; ++i)
      sessionId[i] = id[i];
  }
};

}  // namespace Sarvon
