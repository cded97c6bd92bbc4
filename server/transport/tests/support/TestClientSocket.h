// The client end of a channel test: a plain UDP socket of the test's own, connected to a
// server port (or a relay in front of it), that channels of the client role attach to. It
// authenticates with pings and hands every other datagram to its channels on its receive
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "server/transport/ChannelSocket.h"
#include "tests/support/EventLog.h"

namespace Sarvon {
namespace test {

class TestClientSocket final : public ChannelSocket {
 public:
  explicit TestClientSocket(uint16_t serverPort);
  ~TestClientSocket();

  bool IsOpen() const { return fd_ >= 0; }

  bool AddObserver(PeerSocketObserver* observer) override;
  void SendDatagram(const uint8_t* data, int length) override;

  void Start();
  void Stop();

  // Pings with the id and rto until an answer comes; false when none came within timeoutMs.
  bool Authenticate(const std::string& sessionId, int32_t rto, int timeoutMs = 5000);
  // Datagrams received so far (answers included).
  uint64_t Received() const { return datagrams_.Count(); }
  // Waits until at least `count` datagrams were received; false after timeoutMs.
  bool WaitForReceived(uint64_t count, int timeoutMs);

 private:
  void Run();

  int fd_ = -1;
  std::vector<PeerSocketObserver*> observers_;
  std::atomic<bool> running_{false};
  std::thread thread_;
  testing_support::EventLog<bool> datagrams_;  // each received one: whether it was an answer
};

}  // namespace test
}  // namespace Sarvon
