// The library's one WebSocket connection to the local signalling agent at ws://127.0.0.1:9002,
// made with the first control and kept while controls come and go: a control only changes the
// observer. Its thread, started once the first control is registered, dials, runs the
// connection until it ends, waits the re-dial delay and dials again, until Stop, which the
// library calls only when it is unloaded.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "signal/WebsocketClientObserver.h"

namespace Sarvon {

class WebsocketClient {
 public:
  WebsocketClient();
  ~WebsocketClient();  // Stop
  WebsocketClient(const WebsocketClient&) = delete;
  WebsocketClient& operator=(const WebsocketClient&) = delete;

  // Starts the thread and so the first dial; later calls, and calls after Stop, do nothing.
  // Called once the observer is registered, so that the first connection cannot open
  // unannounced (its "create" would never be sent).
  void Start();

  // Closes the connection (a close frame when one is open), ends the re-dial wait and joins the
  // thread. On the client's own thread the thread cannot be joined: it is handed to the
  // ThreadReaper and ends when the callback in progress returns. Any thread; more than once is
  // fine.
  void Stop();

  // For a process exit, which does not unload the library: ends the thread without a closing
  // handshake (the exit closes the socket), so that the thread runs none of the library's code
  // while the process's static objects are destroyed. Waits at most `timeoutMs` for a callback
  // in progress; a thread that has not ended by then is left to the exit. Does nothing on the
  // client's own thread. Any other thread.
  void StopForExit(int timeoutMs);

  // Makes the error categories the connection's thread compares errors with. A process exit
  // destroys them in the reverse order of their making, so an exit handler registered after
  // this call runs while they still stand.
  static void MakeErrorCategories();

  // Sends one text frame on the current connection. A failure (no connection, closed, or an
  // error of the endpoint) prints "Echo failed because: (<error>)" and drops the message.
  void send(const std::string& text);

  // Registers the observer under the client lock.
  void SetObserver(std::shared_ptr<WebsocketClientObserver> observer);
  // Clears the observer if it is still the registered one. Waits for an OnOpen or OnMessage that
  // runs on another thread; may be called from inside one on the client's thread.
  void ClearObserver(const WebsocketClientObserver* observer);

 private:
  struct Impl;

  // Shared with the thread, which may outlive this object (see Stop).
  std::shared_ptr<Impl> impl_;
};

}  // namespace Sarvon
