// A channel's settings, made from the transport's configuration and the payload type:
//
// | payload type | reliable | retry limit | threads                               | ring slots |
// | 96, 97       | yes      | 3           | server: resend; client: acknowledgement | 2000       |
// | 125, 127     | no       | 10          | (none run on an unacknowledged channel) | -          |
// | others       | no       | 0           |                                         | -          |
//
// The retry limit of a reliable channel only decides when a warning is printed: frames are
// resent until acknowledged.
#pragma once

#include <cstdint>
#include <string>

#include "server/transport/SocketConfig.h"

namespace Sarvon {

enum ChannelRole : int32_t { kRoleServer = 0, kRoleClient = 1 };

struct ChannelConfig {
  static constexpr int32_t kResendThread = 1;  // thread flag bit 0
  static constexpr int32_t kAckThread = 2;     // thread flag bit 1
  static constexpr int32_t kRingSlots = 2000;

  char sessionId[SocketConfig::kSessionIdSize] = {};
  int32_t role = kRoleServer;
  int32_t port = 58008;
  std::string ip = "0.0.0.0";
  int32_t payloadType = 0;
  int32_t retryLimit = 0;
  bool reliable = false;
  int32_t threadFlags = 0;
  int32_t ringSlots = 0;      // 0: no send ring
  int32_t timeoutMs = 15000;  // for the socket it creates: the silence that times the peer out

  // The settings of `payloadType` for a channel of `role`.
  static ChannelConfig For(int32_t payloadType,
                           int32_t role,
                           int32_t port,
                           const std::string& ip,
                           const char* sessionId);

  // The configuration of the socket this channel creates when it is the first of its role.
  SocketConfig Socket() const;
};

}  // namespace Sarvon
