// The library's one WebSocket connection to the local signalling agent at ws://127.0.0.1:9002.
// Created with the first control and never destroyed: its thread, started once that control is
// registered, dials, runs the connection until it ends, waits the re-dial delay and dials again,
// for the life of the process.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "signal/WebsocketClientObserver.h"

namespace Sarvon {

class WebsocketClient {
 public:
  // The process-wide client, made on the first call.
  static WebsocketClient& Instance();

  // Starts the thread and so the first dial; later calls do nothing. Called once the first
  // observer is registered, so that the first connection cannot open unannounced (its "create"
  // would never be sent).
  void Start();

  // Sends one text frame on the current connection. A failure (no connection, closed, or an
  // error of the endpoint) prints "Echo failed because: (<error>)" and drops the message.
  void send(const std::string& text);

  // Registers the observer under the client lock.
  void SetObserver(std::shared_ptr<WebsocketClientObserver> observer);
  // Clears the observer if it is still the registered one. Waits for an OnOpen or OnMessage that
  // runs on another thread; may be called from inside one on the client's thread.
  void ClearObserver(const WebsocketClientObserver* observer);

  // True on the client's own thread.
  bool OnClientThread() const;

  WebsocketClient(const WebsocketClient&) = delete;
  WebsocketClient& operator=(const WebsocketClient&) = delete;

 private:
  struct Impl;

  WebsocketClient();
  ~WebsocketClient() = delete;  // lives until the process ends

  std::unique_ptr<Impl> impl_;
};

}  // namespace Sarvon
