/*
 * Builds a channel's settings from its payload type and role, and derives its socket
 * configuration. For passes the session id through SocketConfig::SetSessionId and copies the
 * result, then picks reliability, retry limit, worker threads and ring size. Socket copies only
 * the address, session id and timeout, so role and payload type play no part in the socket.
 */
#include "server/transport/ChannelConfig.h"

#include <cstring>

#include "server/transport/PayloadType.h"

namespace Sarvon {

ChannelConfig ChannelConfig::For(int32_t payloadType,
                                 int32_t role,
                                 int32_t port,
                                 const std::string& ip,
                                 const char* sessionId) {
  ChannelConfig config;
  SocketConfig id;
  id.SetSessionId(sessionId);
  std::memcpy(config.sessionId, id.sessionId, sizeof config.sessionId);
  config.role = role;
  config.port = port;
  config.ip = ip;
  config.payloadType = payloadType;
  if (IsReliablePayload(static_cast<uint32_t>(payloadType))) {
    config.reliable = true;
    config.retryLimit = 3;
    config.threadFlags = role == kRoleServer ? kResendThread : kAckThread;
    config.ringSlots = kRingSlots;
  } else {
    // Unreliable channels keep ringSlots 0, so they get no send ring.
    config.retryLimit = payloadType == kPayloadInput || payloadType == kPayloadControl ? 10 : 0;
    config.threadFlags = kResendThread | kAckThread;
  }
  return config;
}

SocketConfig ChannelConfig::Socket() const {
  SocketConfig socket;
  socket.port = port;
  socket.ip = ip;
  std::memcpy(socket.sessionId, sessionId, sizeof socket.sessionId);
  socket.timeoutMs = timeoutMs;
  return socket;
}

}  // namespace Sarvon
