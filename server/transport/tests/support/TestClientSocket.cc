/*
 * Runs a UDP socket connected to a server port on loopback and feeds a client-role channel from
 * it. A receive thread started by Start polls the socket, hands each datagram whose first word is
 * not the ping word to every observer, and logs every datagram with whether it was a ping answer.
 * Authenticate and WaitForReceived wait on that log. Observers must be added before Start, because
 * the thread reads the list without a lock; Stop joins the thread.
 */
#include "server/transport/tests/support/TestClientSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "server/transport/ControlPacket.h"
#include "server/transport/tests/support/RawDatagramPeer.h"

namespace Sarvon {
namespace test {

TestClientSocket::TestClientSocket(uint16_t serverPort) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0)
    return;
  // An 8 MiB receive buffer keeps bursts from being dropped while the receive thread is busy with
  // observers.
  int buffer = 8 << 20;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  server.sin_port = htons(serverPort);
  // A connected UDP socket only receives datagrams from the server address, so stray senders never
  // reach the observers.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) < 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

TestClientSocket::~TestClientSocket() {
  // The thread is joined before the descriptor is closed, so Run never polls or reads a closed
  // socket.
  Stop();
  if (fd_ >= 0)
    ::close(fd_);
}

bool TestClientSocket::AddObserver(PeerSocketObserver* observer) {
  // Refused once the thread runs, so the vector never changes while Run iterates it.
  if (running_)
    return false;
  observers_.push_back(observer);
  return true;
}

void TestClientSocket::SendDatagram(const uint8_t* data, int length) {
  if (fd_ >= 0)
    ::send(fd_, data, static_cast<size_t>(length), 0);
}

void TestClientSocket::Start() {
  // exchange makes a second Start a no-op instead of starting a second thread.
  if (running_.exchange(true))
    return;
  thread_ = std::thread(&TestClientSocket::Run, this);
}

void TestClientSocket::Stop() {
  running_ = false;
  if (thread_.joinable())
    thread_.join();
}

bool TestClientSocket::Authenticate(const std::string& sessionId, int32_t rto, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  uint32_t sequence = 0;
  // Counts ping answers only; data datagrams are logged as false.
  auto answers = [](const std::vector<bool>& datagrams) {
    return std::count(datagrams.begin(), datagrams.end(), true);
  };
  // Answers that came before this call do not count, so an earlier session's answer cannot end the
  // wait.
  const auto before = answers(datagrams_.Events());
  while (std::chrono::steady_clock::now() < deadline) {
    // Each ping carries the next sequence number, starting from 0 on every call.
    Bytes ping = RawDatagramPeer::Ping(sessionId, sequence++, 0.0f, 0, rto, 0);
    SendDatagram(ping.data(), static_cast<int>(ping.size()));
    // The ping or its answer may be lost on a lossy path: ping again after a while.
    if (datagrams_.WaitFor(
            [&](const std::vector<bool>& datagrams) { return answers(datagrams) > before; }, 100)) {
      return true;
    }
  }
  return false;
}

bool TestClientSocket::WaitForReceived(uint64_t count, int timeoutMs) {
  return datagrams_.WaitForCount(count, timeoutMs);
}

void TestClientSocket::Run() {
  std::vector<uint8_t> buffer(kMaxDatagramSize);
  while (running_) {
    pollfd polled{fd_, POLLIN, 0};
    // The 20 ms poll bounds how long Stop waits for the loop to see running_ cleared.
    if (::poll(&polled, 1, 20) != 1)
      continue;
    // The buffer is zeroed so a short datagram does not leave bytes of the previous one behind it.
    std::fill(buffer.begin(), buffer.end(), 0);
    ssize_t length = ::recv(fd_, buffer.data(), buffer.size(), 0);
    // Failed reads and datagrams shorter than kMinDatagramSize are dropped without being counted.
    if (length < static_cast<ssize_t>(kMinDatagramSize))
      continue;
    bool answer = ControlPacket::FirstWord(buffer.data(), static_cast<size_t>(length)) == kPingWord;
    if (!answer) {
      for (PeerSocketObserver* observer : observers_) {
        observer->OnPeerSocketData(static_cast<int>(length), buffer.data());
      }
    }
    datagrams_.Add(answer);
  }
}

}  // namespace test
}  // namespace Sarvon
