// The client record that ControlStream fills from a handshake and hands, copied whole, to the
// Conductor's connect handlers.
#pragma once

#include <string>

namespace Sarvon {

// The run level of a client that asks for app mode: the designated application is started.
constexpr int kRunLevelAppMode = 1;

struct ClientConfig {
  int clientId = 0;     // the signalling library passes 0
  int version = 0;      // the handshake's protocol version
  int connectMode = 0;  // nothing sets it; printed in the connect log
  std::string channel;  // copy of the handshake's channel text; nobody reads it
  int width = 0;        // screen size at handshake time, refreshed before each connect
  int height = 0;
  int bitrate = 0;  // kbit/s
  int fps = 0;      // 30 or 60
  int format = 2;
  std::string sessionId;  // empty; read only by the UDP-mode connect
  int runLevel = 0;       // kRunLevelAppMode starts the designated application
  std::string appcode;    // base64 JSON application description
};

}  // namespace Sarvon
