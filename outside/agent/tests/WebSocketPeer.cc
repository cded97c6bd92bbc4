#include "outside/agent/tests/WebSocketPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>

namespace outside {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kWait = std::chrono::seconds(5);

}  // namespace

uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

WebSocketPeer::WebSocketPeer(uint16_t port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    Close();
}

WebSocketPeer::~WebSocketPeer() {
  Close();
}

void WebSocketPeer::Close() {
  if (fd_ >= 0)
    close(fd_);
  fd_ = -1;
}

bool WebSocketPeer::Write(const std::string& bytes) {
  size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    sent += static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

int WebSocketPeer::Upgrade(const std::string& path, const std::string& origin) {
  std::string request = "GET " + path +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                        "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                        "Sec-WebSocket-Version: 13\r\n";
  if (!origin.empty())
    request += "Origin: " + origin + "\r\n";
  if (!Write(request + "\r\n"))
    return 0;
  ReadUntil("\r\n\r\n");
  const size_t end = buffer_.find("\r\n\r\n");
  if (end == std::string::npos || buffer_.compare(0, 9, "HTTP/1.1 ") != 0)
    return 0;
  const int status = std::atoi(buffer_.c_str() + 9);
  buffer_.erase(0, end + 4);
  return status;
}

bool WebSocketPeer::SendText(const std::string& text) {
  return SendFrame(0x1, text);
}

bool WebSocketPeer::SendFrame(int opcode, const std::string& text) {
  std::string frame(1, static_cast<char>(0x80 | opcode));
  const size_t size = text.size();
  if (size < 126) {
    frame += static_cast<char>(0x80 | size);
  } else if (size < 65536) {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(size >> 8);
    frame += static_cast<char>(size & 0xff);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8)
      frame += static_cast<char>((static_cast<uint64_t>(size) >> shift) & 0xff);
  }
  const char mask[4] = {0x11, 0x22, 0x33, 0x44};
  frame.append(mask, 4);
  for (size_t i = 0; i < size; ++i)
    frame += static_cast<char>(text[i] ^ mask[i % 4]);
  return Write(frame);
}

bool WebSocketPeer::ReadWhile(const std::function<bool()>& wanting) {
  const auto deadline = Clock::now() + kWait;
  while (wanting()) {
    if (fd_ < 0 || peerClosed_ || Clock::now() >= deadline)
      return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0)
      continue;
    char chunk[65536];
    ssize_t n = read(fd_, chunk, sizeof(chunk));
    if (n <= 0) {
      peerClosed_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
  return true;
}

bool WebSocketPeer::Fill(size_t count) {
  return ReadWhile([&] { return buffer_.size() < count; });
}

bool WebSocketPeer::ReadFrame(int* opcode, std::string* payload) {
  if (!Fill(2))
    return false;
  size_t size = static_cast<unsigned char>(buffer_[1]) & 0x7f;
  size_t head = 2;
  if (size >= 126) {
    const size_t bytes = size == 126 ? 2 : 8;
    if (!Fill(2 + bytes))
      return false;
    size = 0;
    for (size_t i = 0; i < bytes; ++i)
      size = (size << 8) | static_cast<unsigned char>(buffer_[2 + i]);
    head += bytes;
  }
  if (!Fill(head + size))  // frames of the agent are not masked
    return false;
  *opcode = buffer_[0] & 0x0f;
  payload->assign(buffer_, head, size);
  buffer_.erase(0, head + size);
  return true;
}

bool WebSocketPeer::ReadText(std::string* text) {
  int opcode = 0;
  while (ReadFrame(&opcode, text)) {
    if (opcode == 1)
      return true;
    if (opcode == 8)
      return false;
  }
  return false;
}

int WebSocketPeer::ReadUntilClosed() {
  int status = 0;
  int opcode = 0;
  std::string payload;
  while (ReadFrame(&opcode, &payload)) {
    if (opcode != 8)
      continue;
    if (payload.size() >= 2)
      status =
          (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]);
    SendFrame(0x8, payload.substr(0, 2));  // the answer the agent waits for before it closes
  }
  return peerClosed_ ? status : -1;
}

std::string WebSocketPeer::ReadUntil(const std::string& until) {
  ReadWhile([&] { return buffer_.find(until) == std::string::npos; });
  return buffer_;
}

}  // namespace test
}  // namespace outside
