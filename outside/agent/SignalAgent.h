// The stand-in of the local signalling agent: a WebSocket server on 127.0.0.1 (port 9002 unless
// told otherwise) that accepts the server's signalling library, records every text frame it
// receives, sends frames on request or on every new connection, and can acknowledge session
// keys on a chosen try.
//
// On the same port it serves a browser client: HTTP GET of "/" (or "/index.html") and
// "/client.js" from a page folder, and the page's own WebSocket at "/ws". Page connections are
// kept apart from the signalling ones: they are reported as "page-open", "page-recv" and
// "page-close" events, are not counted, recorded or sent to by the signalling calls, and are
// reached with SendToPage and ClosePage.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace outside {

class SignalAgent {
 public:
  struct Frame {
    int connection;    // 1 for the first connection accepted, 2 for the next, ...
    std::string text;  // the frame's bytes
  };
  // How a session key is acknowledged.
  enum class AckStyle { kSubmitSkStatusOk, kSubmitSkAck };
  // Called for every event ("open", "recv", "close", and for pages "page-open", "page-recv",
  // "page-close") with the connection number and, for the two "recv" events, the text. Runs on
  // the agent's thread: it must not call Stop.
  using EventSink =
      std::function<void(const std::string& event, int connection, const std::string& text)>;

  explicit SignalAgent(uint16_t port = 9002);
  ~SignalAgent();
  SignalAgent(const SignalAgent&) = delete;
  SignalAgent& operator=(const SignalAgent&) = delete;

  // Listens and starts the agent's thread; false with a reason when the port cannot be bound.
  bool Start(std::string* error = nullptr);
  // Closes every connection, stops listening and joins the thread.
  void Stop();
  uint16_t Port() const { return port_; }

  // Sends one text frame on every open connection; false when none is open.
  bool Send(const std::string& text);
  // Closes every open connection from the agent's side.
  void CloseConnections();

  // Serves index.html and client.js of this folder (empty: no page; the default).
  void SetPageFolder(std::string folder);
  // Sends one text frame to a page connection; false when it is not open.
  bool SendToPage(int connection, const std::string& text);
  // Closes a page connection with a reason.
  void ClosePage(int connection, const std::string& reason);

  // Texts sent on every connection as soon as it opens.
  void SetGreeting(std::vector<std::string> texts);
  // Acknowledges a key on its n-th "submit_sk" (counted per key; 0: never).
  void SetAckOnTry(int n, AckStyle style = AckStyle::kSubmitSkStatusOk);
  void SetEventSink(EventSink sink);

  std::vector<Frame> Frames() const;
  int ConnectionsOpened() const;
  int OpenConnections() const;
  // Waits until at least count frames (or connections) have arrived, up to timeoutMs.
  bool WaitForFrames(size_t count, int timeoutMs) const;
  bool WaitForConnections(int count, int timeoutMs) const;
  bool WaitForClosed(int timeoutMs) const;  // until no connection is open

 private:
  struct Server;

  void OnOpen(int connection);
  void OnMessage(int connection, const std::string& text);
  void OnClose(int connection);
  void Notify(const std::string& event, int connection, const std::string& text);

  uint16_t port_;
  std::unique_ptr<Server> server_;

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<Frame> frames_;
  int opened_ = 0;
  int open_ = 0;
  std::vector<std::string> greeting_;
  int ackOnTry_ = 0;
  AckStyle ackStyle_ = AckStyle::kSubmitSkStatusOk;
  std::map<std::string, int> keyTries_;
  EventSink sink_;
  std::string pageFolder_;
};

}  // namespace outside
