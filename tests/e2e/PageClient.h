// One remote client for runs of many clients in a row: a WebSocket to the agent's page path, as
// the browser client page opens it, speaking the page's JSON messages, and a webrtcbin answerer
// (GstAnswerer, media counted but not decoded) in place of the browser's peer connection. A
// client can leave at any point of the session set-up, and either say goodbye (a close frame) or
// vanish (no close frame, its media gone at once, as when its process is killed).
//
// As a browser on a real network does, the client hides its local addresses behind fresh mDNS
// names: right after its answer it sends host candidates named "<uuid>.local" for an IPv4 and an
// IPv6 address (UDP, and TCP with tcptype active), then the empty end-of-candidates candidate. A
// client that never answers sends them as the offer arrives (they wait for an answer on the
// server until its session ends).
//
// Threads: the owner calls every method from one thread. The WebSocket runs on a thread of the
// client's own and the answerer's callbacks on GStreamer threads; what they see is read through
// the Wait* calls, each bounded.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/EventLog.h"

class GstAnswerer;

namespace e2e {

class PageClient {
 public:
  // answer false: the client takes the offer but never answers it.
  explicit PageClient(bool answer = true);
  // Vanish(), if the client has not left.
  ~PageClient();
  PageClient(const PageClient&) = delete;
  PageClient& operator=(const PageClient&) = delete;

  // Opens ws://<host>:<port>/ws; false when it is not open within timeoutMs.
  bool Connect(const std::string& host, int port, int timeoutMs);

  bool WaitForOffer(int timeoutMs);
  bool WaitForAnswerSent(int timeoutMs);
  // The data channel is open and media (RTP) has arrived.
  bool WaitForMedia(int timeoutMs);

  // Sends its answer once more, as a browser's second offer-answer round (an ICE restart) brings
  // a second description; nothing when no answer was sent within timeoutMs.
  void SendSecondDescription(int timeoutMs);

  // Closes the WebSocket with a close frame and tears the answerer down.
  void Leave();
  // Tears the answerer down without a goodbye and drops the TCP connection without a close
  // frame.
  void Vanish();
  // Tears only the answerer down; the WebSocket stays open (a peer lost to the network).
  void LoseMedia();

 private:
  struct Socket;

  // Whether the last of the WebSocket's "open" and "closed" steps is "open".
  static bool IsOpen(const std::vector<std::string>& steps);
  bool WaitForStep(const std::string& step, int timeoutMs);
  void OnText(const std::string& text);
  void Send(const std::string& text);
  // The candidates a browser that hides its addresses sends after an answer with this ufrag.
  void SendMdnsCandidates(const std::string& ufrag);

  const bool answer_;
  std::unique_ptr<GstAnswerer> answerer_;
  std::unique_ptr<Socket> socket_;
  std::thread thread_;
  // What the WebSocket and the answerer saw: "open", "closed", "offer", "answer sent".
  testing_support::EventLog<std::string> steps_;
  std::string answerMessage_;  // set once, before the "answer sent" step
  bool left_ = false;
};

}  // namespace e2e
