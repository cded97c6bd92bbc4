// What the WebSocket client hands to the protocol engine.
#pragma once

#include <string>

namespace Sarvon {

class WebsocketClientObserver {
 public:
  virtual ~WebsocketClientObserver() = default;
  // One received text message.
  virtual void OnMessage(std::string text) = 0;
  // Submits a session key (used by the library's boundary, not by the client).
  virtual int SubmitSk(const char* sk) = 0;
  // The connection has just opened.
  virtual void OnOpen() = 0;
};

}  // namespace Sarvon
