// A WebSocket client over a plain loopback socket, for tests of the agent: it writes the upgrade
// it is told to (so a test can send what the real library or a browser would not), sends masked
// text frames of any length and reads the agent's frames. Every wait is bounded (5 s).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace outside {
namespace test {

// A loopback port that was free a moment ago.
uint16_t FreePort();

class WebSocketPeer {
 public:
  explicit WebSocketPeer(uint16_t port);
  ~WebSocketPeer();
  WebSocketPeer(const WebSocketPeer&) = delete;
  WebSocketPeer& operator=(const WebSocketPeer&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Sends the upgrade request for path (with an Origin header when origin is not empty) and
  // reads the reply's head; the status code, or 0 when none came.
  int Upgrade(const std::string& path, const std::string& origin = std::string());
  // Writes raw bytes.
  bool Write(const std::string& bytes);
  // Sends one masked text frame.
  bool SendText(const std::string& text);
  // Reads the next frame; false when none came within 5 s or the socket closed. *opcode is 1 for
  // text and 8 for close; a close frame's payload starts with its status code.
  bool ReadFrame(int* opcode, std::string* payload);
  // Reads frames until a text frame comes; false on a close frame, the end or the time limit.
  bool ReadText(std::string* text);
  // Reads until the agent closes the socket, answering its close frame; that frame's status
  // code, 0 if it sent none, -1 when the socket stayed open.
  int ReadUntilClosed();
  // Reads raw bytes until `until` has arrived, the socket closes or 5 s pass; all read so far.
  std::string ReadUntil(const std::string& until);
  void Close();

 private:
  bool SendFrame(int opcode, const std::string& payload);  // masked
  // Reads while wanting() says so; false when the socket closed or the time ran out first.
  bool ReadWhile(const std::function<bool()>& wanting);
  bool Fill(size_t count);  // until the buffer holds count bytes

  int fd_ = -1;
  bool peerClosed_ = false;
  std::string buffer_;
};

}  // namespace test
}  // namespace outside
