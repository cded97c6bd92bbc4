// The client socket against a raw-datagram server of the test's own on loopback: its pings,
// what it takes from an answer, which datagrams it hands to its channels, and its time-out.
#include "server/transport/PeerSocketClient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "server/transport/PingPacket.h"
#include "server/transport/TransportClock.h"
#include "server/transport/WireBytes.h"
#include "server/transport/tests/support/RawDatagramPeer.h"
#include "server/transport/tests/support/RecordingObserver.h"

namespace Sarvon {
namespace {

using test::Bytes;
using test::RawDatagramPeer;
using test::RecordingObserver;
using test::SocketEventLog;

class PeerSocketClientTest : public ::testing::Test {
 protected:
  void Start(int timeoutMs = 60000) {
    SocketConfig config;
    config.ip = "127.0.0.1";
    config.port = server_.Port();
    config.SetSessionId("ABC");
    config.timeoutMs = timeoutMs;
    client_ = std::make_unique<PeerSocketClient>(config);
    client_->Console().SetSink([](const std::string&) {});
    ASSERT_TRUE(client_->Open());
    ASSERT_TRUE(client_->AddObserver(&first_));
    ASSERT_TRUE(client_->AddObserver(&second_));
    ASSERT_TRUE(client_->Start());
  }

  PingPacket NextPing() {
    Bytes datagram;
    EXPECT_TRUE(server_.Receive(&datagram));
    EXPECT_EQ(datagram.size(), PingPacket::kSize);
    return PingPacket::Decode(datagram.data(), datagram.size());
  }

  void TearDown() override {
    if (client_)
      client_->Stop();
  }

  RawDatagramPeer server_{"127.0.0.1"};
  SocketEventLog log_;
  RecordingObserver first_{0, &log_};
  RecordingObserver second_{1, &log_};
  std::unique_ptr<PeerSocketClient> client_;
};

TEST_F(PeerSocketClientTest, PingsCountFromZeroAndAnAnswerGivesRoundTripAndRto) {
  Start();
  for (uint32_t sequence = 0; sequence < 2; ++sequence) {
    PingPacket ping = NextPing();
    EXPECT_EQ(ping.sequence, sequence);
    EXPECT_EQ(std::string(ping.sessionId, sizeof ping.sessionId),
              std::string("ABC\0\0\0\0\0\0\0", 10));
    EXPECT_EQ(ping.rto, 0);  // no answer yet
  }
  // The answer of a ping sent 40 ms ago, with the server's loss and bandwidth.
  PingPacket answer;
  answer.sequence = 1;
  answer.sendTimeMs = SystemTimeMs() - 40;
  std::memcpy(answer.sessionId, "ABC", 3);
  answer.loss = 0.25f;
  answer.bandwidth = 777;
  Bytes datagram(PingPacket::kSize);
  answer.Encode(datagram.data());
  ASSERT_TRUE(server_.Send(client_->LocalPort(), datagram));
  ASSERT_TRUE(log_.WaitFor("stats", 2));
  NetworkStats stats = log_.OfKind("stats")[0].stats;
  EXPECT_GE(stats.rtt, 40);
  EXPECT_LT(stats.rtt, 40 + 1000);
  // One sample: no spread, so the rto is the round trip, plus 50 when that is under 50 ms.
  EXPECT_EQ(stats.rto, stats.rtt < 50 ? stats.rtt + 50 : stats.rtt);
  EXPECT_FLOAT_EQ(stats.loss, 0.25f);
  EXPECT_EQ(stats.bandwidth, 777);

  // The pings that follow the answer carry what it gave, numbered on.
  uint32_t expected = 2;
  PingPacket next;
  do {
    next = NextPing();
    EXPECT_EQ(next.sequence, expected++);
  } while (next.rto == 0 && expected < 10);
  EXPECT_EQ(next.rtt, stats.rtt);
  EXPECT_EQ(next.rto, stats.rto);
}

TEST_F(PeerSocketClientTest, OnlyTheServersDatagramsReachTheChannelsAndRuntsAreErrors) {
  Start();
  NextPing();
  RawDatagramPeer stranger("127.0.0.2");
  ASSERT_TRUE(stranger.Send(client_->LocalPort(), RawDatagramPeer::Word(96, 60)));
  ASSERT_TRUE(server_.Send(client_->LocalPort(), Bytes(4, 0x60)));
  ASSERT_TRUE(server_.Send(client_->LocalPort(), RawDatagramPeer::Word(111, 60)));
  ASSERT_TRUE(log_.WaitFor("data", 2));
  // Handled in order: by now the stranger's datagram and the runt are behind us.
  ASSERT_EQ(log_.Count("data"), 2u);
  EXPECT_EQ(log_.OfKind("data")[0].bytes, RawDatagramPeer::Word(111, 60));
  ASSERT_EQ(log_.Count("error"), 2u);
  EXPECT_EQ(log_.OfKind("error")[0].text, "");
}

TEST_F(PeerSocketClientTest, SilentServerTimesOutOnceOnTheFirstChannel) {
  Start(200);
  ASSERT_TRUE(log_.WaitFor("timeout", 1));
  client_->Stop();  // joins the time-out thread: nothing more can come
  ASSERT_EQ(log_.Count("timeout"), 1u);
  EXPECT_EQ(log_.OfKind("timeout")[0].observer, 0);
}

}  // namespace
}  // namespace Sarvon
