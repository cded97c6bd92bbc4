/*
 * Tests UdpSocket over loopback. Each test binds a receiver and a sender to port 0 so the system
 * picks free ports, sends datagrams between them, and checks return values, GetLastError codes and
 * the Wake call that ends a Wait. Endpoint parsing and printing are checked too.
 */
#include "platform/UdpSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/LastError.h"

namespace platform {
namespace {

class UdpSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(receiver_.Open());
    ASSERT_TRUE(receiver_.Bind("127.0.0.1", 0));
    ASSERT_TRUE(sender_.Open());
    ASSERT_TRUE(sender_.Bind("127.0.0.1", 0));
    to_ = {0x7F000001, receiver_.LocalPort()};
  }

  UdpSocket receiver_;
  UdpSocket sender_;
  Ipv4Endpoint to_;
};

TEST_F(UdpSocketTest, DatagramArrivesWithSenderAddress) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(sender_.SendTo(bytes, 5, to_), 5);
  // Wait returns 1 once a datagram is ready and 0 when it times out or is woken.
  ASSERT_EQ(receiver_.Wait(5000), 1);
  uint8_t buffer[16] = {};
  Ipv4Endpoint from;
  ASSERT_EQ(receiver_.ReceiveFrom(buffer, sizeof buffer, &from), 5);
  // The source endpoint is the sender's bound address and port, so it matches the sender's own
  // LocalPort.
  EXPECT_EQ(from, (Ipv4Endpoint{0x7F000001, sender_.LocalPort()}));
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 5), std::vector<uint8_t>(bytes, bytes + 5));
}

TEST_F(UdpSocketTest, OverLongDatagramIsAnErrorWithItsFirstBytesCopied) {
  std::vector<uint8_t> big(1501);
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(sender_.SendTo(big.data(), static_cast<int>(big.size()), to_), 1501);
  ASSERT_EQ(receiver_.Wait(5000), 1);
  std::vector<uint8_t> buffer(1500, 0xEE);
  SetLastError(0);
  // A datagram longer than the buffer gives -1 with the message-size error, yet its first 1500
  // bytes still fill the buffer.
  EXPECT_EQ(receiver_.ReceiveFrom(buffer.data(), 1500, nullptr), -1);
  EXPECT_EQ(GetLastError(), kWsaEmsgsize);
  EXPECT_EQ(buffer, std::vector<uint8_t>(big.begin(), big.begin() + 1500));

  // The over-long datagram is consumed; an exact fit that follows is not an error.
  ASSERT_EQ(sender_.SendTo(big.data(), 1500, to_), 1500);
  ASSERT_EQ(receiver_.Wait(5000), 1);
  EXPECT_EQ(receiver_.ReceiveFrom(buffer.data(), 1500, nullptr), 1500);
}

TEST_F(UdpSocketTest, NonBlockingReceiveWithNothingQueuedWouldBlock) {
  ASSERT_TRUE(receiver_.SetNonBlocking());
  uint8_t buffer[8];
  EXPECT_EQ(receiver_.ReceiveFrom(buffer, sizeof buffer, nullptr), -1);
  EXPECT_EQ(GetLastError(), kWsaEwouldblock);
  // Wait(0) only polls, so with nothing queued it reports 0 at once.
  EXPECT_EQ(receiver_.Wait(0), 0);
}

TEST_F(UdpSocketTest, WakeEndsAWaitAtOnce) {
  std::thread waker([this] { receiver_.Wake(); });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(receiver_.Wait(30000), 0);
  waker.join();
  // The 10 s limit is far below the 30 s timeout, so only Wake could have ended the wait that
  // soon.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(receiver_.Wait(30000), 0);  // stays woken
}

TEST(UdpSocketBind, FailuresCarryWinsockNumbers) {
  UdpSocket first;
  ASSERT_TRUE(first.Open());
  ASSERT_TRUE(first.Bind("127.0.0.1", 0));

  UdpSocket second;
  ASSERT_TRUE(second.Open());
  EXPECT_FALSE(second.Bind("127.0.0.1", first.LocalPort()));
  EXPECT_EQ(GetLastError(), kWsaEaddrinuse);
  // Text that does not parse as an address is reported as an unavailable address.
  EXPECT_FALSE(second.Bind("not an address", 0));
  EXPECT_EQ(GetLastError(), kWsaEaddrnotavail);
  EXPECT_EQ(UdpSocket().LocalPort(), 0);
}

TEST(Ipv4EndpointTest, ParsesAndPrints) {
  Ipv4Endpoint endpoint;
  ASSERT_TRUE(Ipv4Endpoint::Parse("127.0.0.2", 58008, &endpoint));
  EXPECT_EQ(endpoint.address, 0x7F000002u);
  EXPECT_EQ(endpoint.ToString(), "127.0.0.2:58008");
  // An octet above 255 and an empty text are both refused.
  EXPECT_FALSE(Ipv4Endpoint::Parse("256.0.0.1", 1, &endpoint));
  EXPECT_FALSE(Ipv4Endpoint::Parse("", 1, &endpoint));
}

}  // namespace
}  // namespace platform
