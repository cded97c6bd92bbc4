// The stand-in of the local signalling agent: a WebSocket server on 127.0.0.1 (port 9002 unless
// told otherwise) that accepts the server's signalling library, records the text frames it
// receives, sends frames on request and can acknowledge session keys on a chosen try.
//
// Who is the server: the signalling library connects to "/" without an Origin header and sends
// "create" first on every connection. A WebSocket on "/" is announced as it opens ("open"), and
// becomes the server with its first text if that is "create" ("server"); only such connections
// are counted, only their texts are recorded and reported ("recv"), and only they are sent to. A
// connection whose first text is anything else is not the server: the text is dropped and the
// connection closed. One host has one server: a connection that says "create" while another
// server is connected is refused the same way, so that a stray local program cannot take over
// the session. An upgrade with an Origin header (a web page) or to another path is refused.
//
// On the same port it serves a browser client: HTTP GET of "/" (or "/index.html") and
// "/client.js" from a page folder, and the page's own WebSocket at "/ws". A browser names the
// page's origin when it opens "/ws": only the agent's own (http://127.0.0.1:<port> and
// http://localhost:<port>) and those given to AllowOrigin are let in, so that a page of another
// site cannot drive the session; an upgrade without an Origin (not a browser) is let in too.
// Page connections are
// kept apart from the signalling ones: they are reported as "page-open", "page-recv" and
// "page-close" events, are not counted, recorded or sent to by the signalling calls, and are
// reached with SendToPage and ClosePage.
//
// Threads: the agent's one thread runs the sockets and every handler; the other calls may come
// from any thread. Nothing a peer sends ends that thread: a message whose handling fails is
// dropped with a "dropped" event and the agent goes on.
//
// Memory follows the open connections, not the history: a closed connection is forgotten, at
// most the frame history's count of frames is kept, and tries are counted for the last
// kKeysCounted keys only.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Mutex.h"

namespace outside {

class SignalAgent {
 public:
  struct Frame {
    int connection;    // 1 for the first connection accepted, 2 for the next, ...
    std::string text;  // the frame's bytes
  };
  // How a session key is acknowledged.
  enum class AckStyle { kSubmitSkStatusOk, kSubmitSkAck };
  // Called for every event with the connection number and a text: "open" and "close" of a
  // signalling connection, "server" when it has said "create", "recv" with each text of the
  // server, "page-open", "page-recv" with the text and "page-close" for pages, and "dropped"
  // with why a message or a connection was dropped (connection 0 when none is known). Runs on
  // the agent's thread: it must not call Stop. What it throws is caught and written to stderr.
  using EventSink =
      std::function<void(const std::string& event, int connection, const std::string& text)>;

  static constexpr size_t kDefaultFrameHistory = 1000;
  static constexpr size_t kKeysCounted = 16;

  explicit SignalAgent(uint16_t port = 9002);
  ~SignalAgent();
  SignalAgent(const SignalAgent&) = delete;
  SignalAgent& operator=(const SignalAgent&) = delete;

  // Listens and starts the agent's thread; false with a reason when the port cannot be bound.
  bool Start(std::string* error = nullptr);
  // Closes every connection, stops listening and joins the thread.
  void Stop();
  uint16_t Port() const { return port_; }

  // Sends one text frame to every connection that is the server; false when there is none.
  bool Send(const std::string& text);
  // Closes every open signalling connection from the agent's side.
  void CloseConnections();
  // Pings every open signalling connection (the server's and those that have sent nothing yet)
  // and waits until each has answered. A peer answers only once it has handled its open event
  // and everything received before, and every frame it sent before answering is recorded by
  // then. False when none is open or an answer is missing after timeoutMs.
  bool Ping(int timeoutMs);

  // Serves index.html and client.js of this folder (empty: no page; the default).
  void SetPageFolder(std::string folder);
  // Lets pages of this origin (as a browser writes it: "http://host:port") open "/ws" too.
  void AllowOrigin(std::string origin);
  // Sends one text frame to a page connection; false when it is not open.
  bool SendToPage(int connection, const std::string& text);
  // Closes a page connection with a reason.
  void ClosePage(int connection, const std::string& reason);

  // Acknowledges a key on its n-th "submit_sk" (counted per key; 0: never).
  void SetAckOnTry(int n, AckStyle style = AckStyle::kSubmitSkStatusOk);
  void SetEventSink(EventSink sink);
  // How many of the last frames Frames() keeps (kDefaultFrameHistory; 0 keeps none).
  void SetFrameHistory(size_t frames);

  // The last frames of the server, oldest first, at most the frame history's count.
  std::vector<Frame> Frames() const;
  // Connections that became the server, in all and open now.
  int ConnectionsOpened() const;
  int OpenConnections() const;
  // Waits until at least count frames have arrived in all (or connections have become the
  // server), up to timeoutMs.
  bool WaitForFrames(size_t count, int timeoutMs) const;
  bool WaitForConnections(int count, int timeoutMs) const;
  bool WaitForClosed(int timeoutMs) const;  // until no server's connection is open

  // What the agent holds, for tests of its bounds: connections it keeps state for (open ones,
  // pages included), frames kept and keys whose tries are counted.
  struct Held {
    size_t connections;
    size_t frames;
    size_t keys;
  };
  Held Holding() const;

 private:
  struct Server;

  // Whether a browser page of this origin may open "/ws".
  bool OriginAllowed(const std::string& origin) const;
  void OnServer(int connection);
  void OnServerText(int connection, const std::string& text);
  void OnClose(int connection, bool wasServer);
  // The acknowledgement of a "submit_sk" when its try is the chosen one, or "".
  std::string AckFor(const std::string& text);
  void Notify(const std::string& event, int connection, const std::string& text);
  // Runs one handler's work; what it throws drops the message, not the thread.
  void Guarded(int connection, const std::function<void()>& work);

  uint16_t port_;
  std::unique_ptr<Server> server_;

  mutable platform::Mutex lock_;
  mutable std::condition_variable changed_;
  std::deque<Frame> frames_ GUARDED_BY(lock_);
  size_t received_ GUARDED_BY(lock_) = 0;
  size_t history_ GUARDED_BY(lock_) = kDefaultFrameHistory;
  int opened_ GUARDED_BY(lock_) = 0;
  int open_ GUARDED_BY(lock_) = 0;
  int pingRound_ GUARDED_BY(lock_) = 0;  // the payload of the latest pings
  int pongs_ GUARDED_BY(lock_) = 0;      // answers to them
  int ackOnTry_ GUARDED_BY(lock_) = 0;
  AckStyle ackStyle_ GUARDED_BY(lock_) = AckStyle::kSubmitSkStatusOk;
  std::deque<std::pair<std::string, int>> keyTries_ GUARDED_BY(lock_);  // the newest last
  EventSink sink_ GUARDED_BY(lock_);
  std::string pageFolder_ GUARDED_BY(lock_);
  std::vector<std::string> origins_ GUARDED_BY(lock_);  // allowed besides the agent's own
};

}  // namespace outside
