// The agent's relay between the server's signalling library and one browser page (the client
// page of outside/client). Towards the server it speaks the signalling messages: it acknowledges
// session keys, sends a client's handshake when a page connects, picks a size from
// "negotiated_resolution", carries the answer and the page's candidates as "sdp" and
// "candidate", turns the page's quality requests into "client_set_quality", "change_rate" and
// "change_fps". Towards the page it speaks the page's small JSON protocol: the offer, the server's
// candidates and "bye".
//
// A page that goes away is noticed by the server itself: its ICE watchdog reports the peer lost
// and it says "ice_close". Only when that has not come within a grace time after the page
// closed does the relay close the client on the server ("PC_signOut", which closes at once and
// lets the next handshake through). A page that connects while the server still serves the
// previous one is announced once the server has said "ice_close". Each grace time belongs to the
// page whose close started it: one that ends after a later page has come does nothing to it, so
// a later page that closes waits its own whole grace time.
//
// Pure: every event returns what to send; the caller owns the sockets and calls it from one
// thread at a time (it holds no lock). A text that does not parse or lacks what it needs is
// dropped and named in the result's `dropped`, never thrown.
#pragma once

#include <string>
#include <vector>

namespace outside {

class ClientRelay {
 public:
  struct Settings {
    // The handshake's quality and client description.
    int bitrate = 8000;
    int fps = 60;
    int runLevel = 0;
    std::string appcode;
    // The size to ask for when the server offers it (0: the first size offered).
    int width = 0;
    int height = 0;
    // How long after a page's close the server may take to say "ice_close".
    int closeGraceMs = 10000;
  };

  struct Output {
    enum Target { kServer, kPage, kClosePage } target;
    int page = 0;      // the page connection, for kPage and kClosePage
    std::string text;  // the message; for kClosePage the reason
  };

  struct Result {
    std::vector<Output> outputs;
    std::string dropped;  // why an incoming text was dropped, or empty
    // The page whose grace time starts (0: none): call OnCloseGraceOver(closeGracePage) after
    // settings.closeGraceMs.
    int closeGracePage = 0;
  };

  explicit ClientRelay(Settings settings);
  const Settings& settings() const { return settings_; }

  Result OnServerOpen();
  Result OnServerText(const std::string& text);
  Result OnServerClose();
  // page: the page connection's number, unique for the agent's life.
  Result OnPageOpen(int page);
  Result OnPageText(int page, const std::string& text);
  Result OnPageClose(int page);
  // page: the closeGracePage of the result that started this grace time.
  Result OnCloseGraceOver(int page);

  // The page that is relayed to the server (0: none).
  int activePage() const { return page_; }

 private:
  void MaybeSendHandshake(Result* result);
  void ToServer(Result* result, const std::string& text);
  void ToPage(Result* result, const std::string& text);

  Settings settings_;
  int serversOpen_ = 0;
  bool keyAcknowledged_ = false;
  int page_ = 0;
  bool handshakeSent_ = false;
  bool serverBusy_ = false;  // the server said "ice_connect" and not yet "ice_close"
  int closingPage_ = 0;      // the closed page whose "ice_close" is awaited (0: none)
  std::string localId_;      // the agent's side of the session ("from" towards the server)
  std::string remoteId_;     // the server's side ("to")
};

}  // namespace outside
