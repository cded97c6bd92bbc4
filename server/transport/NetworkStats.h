// What a socket reads from a ping (server) or a ping answer (client); kept in memory, not sent.
#pragma once

#include <cstdint>

namespace Sarvon {

struct NetworkStats {
  int32_t bandwidth = 0;  // bytes per second, ping offset 30
  float loss = 0.0f;      // 0.0 to 1.0, ping offset 26
  int32_t rtt = 0;        // milliseconds, ping offset 38
  int32_t rto = 0;        // milliseconds, ping offset 34
};

}  // namespace Sarvon
