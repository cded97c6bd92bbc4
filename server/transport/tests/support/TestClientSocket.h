// The client end of a channel test: a plain UDP socket of the test's own, connected to a
// server port (or a relay in front of it), that channels of the client role attach to. It
// authenticates with pings and hands every other datagram to its channels on its receive
// thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/transport/ChannelSocket.h"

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
  uint64_t Received() const { return received_.load(); }
  // Waits until at least `count` datagrams were received; false after timeoutMs.
  bool WaitForReceived(uint64_t count, int timeoutMs);

 private:
  void Run();

  int fd_ = -1;
  std::vector<PeerSocketObserver*> observers_;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::atomic<uint64_t> received_{0};
  std::mutex lock_;
  std::condition_variable changed_;
  uint64_t answers_ = 0;  // under lock_
};

}  // namespace test
}  // namespace Sarvon
