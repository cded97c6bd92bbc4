// The server socket over loopback, spoken to by raw-datagram peers on 127.0.0.1 and 127.0.0.2.
// Every server binds a free port, so these tests run in parallel.
#include "server/transport/PeerSocketServer.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/LastError.h"
#include "server/transport/tests/support/RawDatagramPeer.h"
#include "server/transport/tests/support/RecordingObserver.h"
#include "tests/support/Wait.h"

namespace Sarvon {
namespace {

using test::Bytes;
using test::RawDatagramPeer;
using test::RecordingObserver;
using test::SocketEvent;
using test::SocketEventLog;

constexpr char kSessionId[] = "0123456789";
constexpr int kChannels = 5;

uint32_t SequenceOf(const Bytes& answer) {
  return answer.size() < 8 ? 0xFFFFFFFF
                           : answer[4] | (answer[5] << 8) | (answer[6] << 16) | (answer[7] << 24);
}

size_t CountTasks() {
  size_t count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks))
      count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

// Threads of this process. The first thread a sanitizer sees may start one of its own, so a
// thread is made and joined before the first count. A joined thread is still listed for a moment
// while the kernel ends it: the first count waits until the warm-up thread has gone.
size_t ThreadCount() {
  static bool warmedUp = [] {
    size_t withIt = 0;
    std::thread([&] { withIt = CountTasks(); }).join();
    return testing_support::WaitUntil([&] { return CountTasks() < withIt; }, 5000);
  }();
  (void)warmedUp;
  return CountTasks();
}

// After a join: the joined threads leave the list a moment later.
bool ThreadCountBecomes(size_t count) {
  return testing_support::WaitUntil([&] { return ThreadCount() == count; }, 5000);
}

class PeerSocketServerTest : public ::testing::Test {
 protected:
  // The server prints into console_ until it stops, so it goes first.
  void TearDown() override { server_.reset(); }

  // Builds and starts the server with a session id and a time-out the test chooses.
  void StartServer(const char* sessionId = kSessionId, int timeoutMs = 60000) {
    SocketConfig config;
    config.ip = "127.0.0.1";
    config.port = 0;
    config.SetSessionId(sessionId);
    config.timeoutMs = timeoutMs;
    server_ = std::make_unique<PeerSocketServer>(config);
    server_->SetConsoleSink([this](const std::string& line) {
      std::lock_guard<std::mutex> hold(consoleLock_);
      console_.push_back(line);
    });
    for (int i = 0; i < kChannels; ++i) {
      observers_.push_back(std::make_unique<RecordingObserver>(i, &log_));
      ASSERT_TRUE(server_->AddObserver(observers_.back().get()));
    }
    ASSERT_TRUE(server_->Start());
    port_ = server_->LocalPort();
    ASSERT_NE(port_, 0);
  }

  // Sends a ping with the right id and returns its answer.
  Bytes PingAndAnswer(RawDatagramPeer& peer, uint32_t sequence) {
    Bytes answer;
    EXPECT_TRUE(peer.Send(port_, RawDatagramPeer::Ping(kSessionId, sequence)));
    EXPECT_TRUE(peer.Receive(&answer));
    EXPECT_EQ(SequenceOf(answer), sequence);
    return answer;
  }

  std::vector<std::string> Console() {
    std::lock_guard<std::mutex> hold(consoleLock_);
    return console_;
  }

  std::vector<int> ObserversOf(const std::string& kind) {
    std::vector<int> indices;
    for (const SocketEvent& event : log_.OfKind(kind))
      indices.push_back(event.observer);
    return indices;
  }

  SocketEventLog log_;
  std::vector<std::unique_ptr<RecordingObserver>> observers_;
  std::unique_ptr<PeerSocketServer> server_;
  uint16_t port_ = 0;
  RawDatagramPeer peer_{"127.0.0.1"};
  std::mutex consoleLock_;
  std::vector<std::string> console_;
};

TEST_F(PeerSocketServerTest, RightIdAuthenticatesOnceAndIsAnsweredByteForByte) {
  StartServer();
  Bytes ping = RawDatagramPeer::Ping(kSessionId, 0, 0.5f, 4096, 120, 35);
  ASSERT_TRUE(peer_.Send(port_, ping));
  Bytes answer;
  ASSERT_TRUE(peer_.Receive(&answer));
  Bytes expected = ping;
  std::fill(expected.begin() + 26, expected.begin() + 34, 0);  // the server's loss and bandwidth
  EXPECT_EQ(answer, expected);

  PingAndAnswer(peer_, 1);
  EXPECT_EQ(server_->State(), kPeerSocketAuthed);
  EXPECT_EQ(server_->PeerAddress(), (platform::Ipv4Endpoint{peer_.Address(), peer_.Port()}));
  EXPECT_EQ(ObserversOf("authed"), std::vector<int>{0});
  // Every accepted ping's statistics reach every channel in order.
  EXPECT_EQ(ObserversOf("stats"), (std::vector<int>{0, 1, 2, 3, 4, 0, 1, 2, 3, 4}));
  NetworkStats stats = log_.OfKind("stats").front().stats;
  EXPECT_EQ(stats.bandwidth, 4096);
  EXPECT_FLOAT_EQ(stats.loss, 0.5f);
  EXPECT_EQ(stats.rto, 120);
  EXPECT_EQ(stats.rtt, 35);
}

TEST_F(PeerSocketServerTest, ShortPingIsAnsweredWithItsOwnLength) {
  StartServer();
  Bytes ping = RawDatagramPeer::Ping(kSessionId, 5, 0.75f);
  ping.resize(30);  // ends inside the loss word
  ASSERT_TRUE(peer_.Send(port_, ping));
  Bytes answer;
  ASSERT_TRUE(peer_.Receive(&answer));
  Bytes expected = ping;
  std::fill(expected.begin() + 26, expected.end(), 0);
  EXPECT_EQ(answer, expected);
}

TEST_F(PeerSocketServerTest, WrongIdIsNeitherAnsweredNorAuthenticatedAndNeverShownInFull) {
  StartServer();
  ASSERT_TRUE(peer_.Send(port_, RawDatagramPeer::Ping("98765\n4321", 1)));
  // Datagrams from one socket arrive in order: the first answer shows whether ping 1 got one.
  PingAndAnswer(peer_, 2);
  EXPECT_EQ(log_.Count("authed"), 1u);
  EXPECT_EQ(log_.Count("stats"), 5u);

  std::vector<std::string> lines = Console();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "invalid client session 987... \n");
  for (const std::string& line : lines)
    EXPECT_EQ(line.find(kSessionId), std::string::npos);
}

TEST_F(PeerSocketServerTest, FloodOfWrongIdsPrintsOneLineASecond) {
  StartServer();
  for (uint32_t i = 0; i < 20; ++i) {
    ASSERT_TRUE(peer_.Send(port_, RawDatagramPeer::Ping("bad\x1b[2J", i)));
  }
  PingAndAnswer(peer_, 100);
  std::vector<std::string> lines = Console();
  ASSERT_GE(lines.size(), 1u);
  // The twenty arrive within far less than a second on loopback.
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "invalid client session bad... \n");
}

TEST_F(PeerSocketServerTest, EmptySessionIdAuthenticatesNoOne) {
  StartServer("");
  // A 5-byte ping reads its whole id as zero bytes, which equals the empty id.
  ASSERT_TRUE(peer_.Send(port_, RawDatagramPeer::Word(0xFFFE, 1)));
  ASSERT_TRUE(peer_.Send(port_, RawDatagramPeer::Ping("", 1)));
  server_->UpdateSessionId(kSessionId);
  PingAndAnswer(peer_, 2);
  EXPECT_EQ(log_.Count("authed"), 1u);
  EXPECT_EQ(log_.Count("stats"), 5u);
}

TEST_F(PeerSocketServerTest, ANewSessionIdEndsTheOldSessionAndLetsTheNewClientIn) {
  StartServer();
  PingAndAnswer(peer_, 0);
  server_->UpdateSessionId(kSessionId);  // the same id: the session goes on
  EXPECT_EQ(server_->State(), kPeerSocketAuthed);

  server_->UpdateSessionId("NextClient");
  EXPECT_EQ(server_->State(), kPeerSocketNone);
  // The old client's id no longer answers; the new client, from another address, is let in at
  // its first ping.
  ASSERT_TRUE(peer_.Send(port_, RawDatagramPeer::Ping(kSessionId, 1)));
  RawDatagramPeer next("127.0.0.2");
  Bytes answer;
  ASSERT_TRUE(next.Send(port_, RawDatagramPeer::Ping("NextClient", 2)));
  ASSERT_TRUE(next.Receive(&answer));
  EXPECT_EQ(SequenceOf(answer), 2u);
  EXPECT_EQ(server_->State(), kPeerSocketAuthed);
  EXPECT_EQ(server_->PeerAddress(), (platform::Ipv4Endpoint{next.Address(), next.Port()}));
  EXPECT_EQ(log_.Count("authed"), 2u);
  EXPECT_FALSE(peer_.Receive(&answer, 100));
}

TEST_F(PeerSocketServerTest, ProbeAndDataCountOnlyFromTheAuthenticatedPeer) {
  StartServer();
  Bytes probe = RawDatagramPeer::Word(0xFFFD, 6);
  Bytes data = RawDatagramPeer::Word(96, 60);
  // Before any authentication all three are dropped without a reply: the first datagram that
  // comes back is the ping's answer.
  ASSERT_TRUE(peer_.Send(port_, probe));
  ASSERT_TRUE(peer_.Send(port_, data));
  ASSERT_TRUE(peer_.Send(port_, RawDatagramPeer::Word(0xFFFC, 9)));
  PingAndAnswer(peer_, 0);
  EXPECT_EQ(log_.Count("data"), 0u);
  EXPECT_EQ(log_.Count("closed"), 0u);
  EXPECT_EQ(server_->State(), kPeerSocketAuthed);

  ASSERT_TRUE(peer_.Send(port_, probe));
  Bytes answer;
  ASSERT_TRUE(peer_.Receive(&answer));
  Bytes expected = probe;
  expected.resize(1400, 0);
  EXPECT_EQ(answer, expected);

  ASSERT_TRUE(peer_.Send(port_, data));
  ASSERT_TRUE(log_.WaitFor("data", kChannels));
  EXPECT_EQ(ObserversOf("data"), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(log_.OfKind("data")[4].bytes, data);
}

TEST_F(PeerSocketServerTest, SecondAddressIsAnsweredButKeepsNoSessionAlive) {
  // Long enough that a loaded machine does not time the first peer out before it is needed.
  StartServer(kSessionId, 1000);
  RawDatagramPeer second("127.0.0.2");
  ASSERT_TRUE(second.IsOpen());
  PingAndAnswer(peer_, 0);

  // From the second address: no probe answer, no data, no close (not echoed, and the
  // session stays), but pings are answered.
  ASSERT_TRUE(second.Send(port_, RawDatagramPeer::Word(0xFFFD, 6)));
  ASSERT_TRUE(second.Send(port_, RawDatagramPeer::Word(111, 20)));
  ASSERT_TRUE(second.Send(port_, RawDatagramPeer::Word(0xFFFC, 9)));
  PingAndAnswer(second, 0);
  EXPECT_EQ(log_.Count("data"), 0u);
  EXPECT_EQ(log_.Count("closed"), 0u);
  EXPECT_EQ(server_->State(), kPeerSocketAuthed);
  EXPECT_EQ(log_.Count("stats"), 5u);  // only the peer's own ping

  // The first peer falls silent; the second one's pings do not keep the session alive.
  uint32_t sequence = 1;
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!log_.WaitFor("timeout", 1, 50)) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "no time-out";
    PingAndAnswer(second, sequence++);
  }
  EXPECT_EQ(ObserversOf("timeout"), std::vector<int>{0});

  // The next ping re-binds the session to the second address.
  PingAndAnswer(second, sequence++);
  ASSERT_TRUE(log_.WaitFor("authed", 2));
  EXPECT_EQ(server_->PeerAddress(), (platform::Ipv4Endpoint{second.Address(), second.Port()}));
  ASSERT_TRUE(second.Send(port_, RawDatagramPeer::Word(0xFFFD, 6)));
  Bytes answer;
  ASSERT_TRUE(second.Receive(&answer));
  EXPECT_EQ(answer.size(), 1400u);
}

TEST_F(PeerSocketServerTest, CloseIsEchoedRaisedOnEveryChannelAndFollowedByTimeOut) {
  StartServer(kSessionId, 1000);
  PingAndAnswer(peer_, 0);
  Bytes close = RawDatagramPeer::Word(0xFFFC, 9);
  ASSERT_TRUE(peer_.Send(port_, close));
  Bytes echo;
  ASSERT_TRUE(peer_.Receive(&echo));
  EXPECT_EQ(echo, close);
  ASSERT_TRUE(log_.WaitFor("closed", kChannels));
  EXPECT_EQ(ObserversOf("closed"), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(server_->State(), kPeerSocketClosed);

  // Closed: data from the peer is dropped, and the silence ends in a time-out.
  ASSERT_TRUE(peer_.Send(port_, RawDatagramPeer::Word(96, 60)));
  ASSERT_TRUE(log_.WaitFor("timeout", 1));
  EXPECT_EQ(ObserversOf("timeout"), std::vector<int>{0});
  EXPECT_EQ(server_->State(), kPeerSocketTimedOut);
  EXPECT_EQ(log_.Count("data"), 0u);
}

TEST_F(PeerSocketServerTest, TimeOutOnceThenANewPingAuthenticatesAgain) {
  StartServer(kSessionId, 200);
  PingAndAnswer(peer_, 0);
  ASSERT_TRUE(log_.WaitFor("timeout", 1));
  EXPECT_EQ(server_->State(), kPeerSocketTimedOut);

  // Timed out: the old peer's data is dropped until it authenticates again.
  ASSERT_TRUE(peer_.Send(port_, RawDatagramPeer::Word(96, 60)));
  PingAndAnswer(peer_, 1);
  EXPECT_EQ(log_.Count("data"), 0u);
  ASSERT_TRUE(log_.WaitFor("authed", 2));
  ASSERT_TRUE(log_.WaitFor("timeout", 2));
  EXPECT_EQ(ObserversOf("authed"), (std::vector<int>{0, 0}));
  EXPECT_EQ(ObserversOf("timeout"), (std::vector<int>{0, 0}));
  // Events alternate: one time-out per authentication.
  std::vector<std::string> session;
  for (const SocketEvent& event : log_.Events()) {
    if (event.kind == "authed" || event.kind == "timeout")
      session.push_back(event.kind);
  }
  EXPECT_EQ(session, (std::vector<std::string>{"authed", "timeout", "authed", "timeout"}));
}

TEST_F(PeerSocketServerTest, PingAfterCloseAuthenticatesAgainUnderTheSameWatch) {
  size_t before = ThreadCount();
  // A time-out long enough for the close and the next ping to come first on a loaded machine.
  StartServer(kSessionId, 1500);
  PingAndAnswer(peer_, 0);
  ASSERT_TRUE(peer_.Send(port_, RawDatagramPeer::Word(0xFFFC, 9)));
  Bytes echo;
  ASSERT_TRUE(peer_.Receive(&echo));
  ASSERT_EQ(server_->State(), kPeerSocketClosed);

  // Closed is left by the next accepted ping, before the time-out: a new session.
  PingAndAnswer(peer_, 1);
  ASSERT_TRUE(log_.WaitFor("authed", 2));
  EXPECT_EQ(ObserversOf("authed"), (std::vector<int>{0, 0}));
  EXPECT_EQ(server_->State(), kPeerSocketAuthed);
  ASSERT_TRUE(peer_.Send(port_, RawDatagramPeer::Word(0xFFFD, 6)));
  Bytes answer;
  ASSERT_TRUE(peer_.Receive(&answer));
  EXPECT_EQ(answer.size(), 1400u);
  // The authentication re-armed the one watch: no thread was added for it ...
  EXPECT_EQ(ThreadCount(), before + 2);

  // ... so the silence that follows ends in exactly one time-out.
  ASSERT_TRUE(log_.WaitFor("timeout", 1));
  EXPECT_FALSE(log_.WaitFor("timeout", 2, 300));
  EXPECT_EQ(ObserversOf("timeout"), std::vector<int>{0});
}

TEST_F(PeerSocketServerTest, RegularPingsKeepTheSessionAlive) {
  StartServer(kSessionId, 600);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  for (uint32_t sequence = 0; std::chrono::steady_clock::now() < end; ++sequence) {
    PingAndAnswer(peer_, sequence);
    // Waits on the time-out event as the pause between pings.
    EXPECT_FALSE(log_.WaitFor("timeout", 1, 50));
  }
  EXPECT_EQ(server_->State(), kPeerSocketAuthed);
}

TEST_F(PeerSocketServerTest, RuntsAndOverLongDatagramsAreReceiveErrors) {
  StartServer();
  PingAndAnswer(peer_, 0);
  ASSERT_TRUE(peer_.Send(port_, Bytes{0x60, 0x00, 0x00}));
  ASSERT_TRUE(log_.WaitFor("error", kChannels));
  ASSERT_TRUE(peer_.Send(port_, Bytes(1501, 0x60)));
  ASSERT_TRUE(log_.WaitFor("error", 2 * kChannels));
  std::vector<SocketEvent> errors = log_.OfKind("error");
  for (int i = 0; i < kChannels; ++i) {
    EXPECT_EQ(errors[i].observer, i);
    EXPECT_EQ(errors[i].code, 0);
    EXPECT_EQ(errors[i].text, "socket recv failed ");
    EXPECT_EQ(errors[kChannels + i].code, static_cast<int>(platform::kWsaEmsgsize));
  }

  // A datagram of exactly 1500 bytes is whole.
  Bytes full(1500, 0x5A);
  full[0] = 125;
  full[1] = full[2] = full[3] = 0;
  ASSERT_TRUE(peer_.Send(port_, full));
  ASSERT_TRUE(log_.WaitFor("data", kChannels));
  EXPECT_EQ(log_.OfKind("data")[0].bytes, full);
  EXPECT_EQ(server_->State(), kPeerSocketAuthed);
  ASSERT_GE(Console().size(), 1u);
  EXPECT_EQ(Console()[0], "sock error 0\n");
}

TEST_F(PeerSocketServerTest, SendToPeerReachesOnlyTheAuthenticatedPeer) {
  StartServer();
  const uint8_t frame[] = {96, 0, 0, 0, 1, 2, 3};
  EXPECT_EQ(server_->SendToPeer(frame, sizeof frame), -1);
  EXPECT_EQ(platform::GetLastError(), platform::kWsaEaddrnotavail);
  PingAndAnswer(peer_, 0);
  EXPECT_EQ(server_->SendToPeer(frame, sizeof frame), static_cast<int>(sizeof frame));
  Bytes received;
  ASSERT_TRUE(peer_.Receive(&received));
  EXPECT_EQ(received, Bytes(frame, frame + sizeof frame));
}

TEST_F(PeerSocketServerTest, StartTwiceAndBindFailures) {
  StartServer();
  EXPECT_TRUE(server_->Start());
  EXPECT_EQ(Console().back(), "server already running \n");
  EXPECT_FALSE(server_->AddObserver(observers_.front().get()));  // fixed while running

  struct Case {
    std::string ip;
    int port;
    std::string line;
  };
  for (const Case& c : {Case{"127.0.0.1", port_, "socket bind failed : 10048 \n"},
                        Case{"not an address", 0, "socket bind failed : 10049 \n"},
                        Case{"127.0.0.1", 70000, "socket bind failed : 10022 \n"}}) {
    SocketConfig config;
    config.ip = c.ip;
    config.port = c.port;
    PeerSocketServer other(config);
    std::string printed;
    other.SetConsoleSink([&](const std::string& line) { printed += line; });
    EXPECT_FALSE(other.Start()) << c.ip;
    EXPECT_EQ(printed, c.line);
    EXPECT_FALSE(other.IsRunning());
  }
}

TEST_F(PeerSocketServerTest, StopJoinsEveryThreadAndEndsTheSession) {
  size_t before = ThreadCount();
  StartServer();
  PingAndAnswer(peer_, 0);  // the watch is armed
  EXPECT_EQ(ThreadCount(), before + 2);
  auto start = std::chrono::steady_clock::now();
  server_->Stop();
  // Woken at once, not after the receive pass's 1.1 s wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_TRUE(ThreadCountBecomes(before)) << ThreadCount() << " threads, not " << before;
  EXPECT_FALSE(server_->IsRunning());
  EXPECT_EQ(server_->State(), kPeerSocketNone);
  EXPECT_EQ(Console().back(), "sock server end recv \n");
  server_->Stop();  // again: nothing left to do

  // Started again, it waits for a new authentication on a fresh socket.
  ASSERT_TRUE(server_->Start());
  port_ = server_->LocalPort();
  PingAndAnswer(peer_, 1);
  EXPECT_EQ(log_.Count("authed"), 2u);
  server_.reset();
  EXPECT_TRUE(ThreadCountBecomes(before)) << ThreadCount() << " threads, not " << before;
}

TEST(PeerSocketServerInstance, InstallingANewServerStopsAndFreesTheOldOne) {
  size_t before = ThreadCount();
  SocketConfig config;
  config.ip = "127.0.0.1";
  config.port = 0;
  auto first = std::make_unique<PeerSocketServer>(config);
  first->SetConsoleSink([](const std::string&) {});
  ASSERT_TRUE(first->Start());
  PeerSocketServer* firstRaw = first.get();
  PeerSocketServer::SetInstance(std::move(first));
  EXPECT_EQ(PeerSocketServer::Instance(), firstRaw);
  EXPECT_EQ(ThreadCount(), before + 2);

  PeerSocketServer::SetInstance(std::make_unique<PeerSocketServer>(config));
  EXPECT_NE(PeerSocketServer::Instance(), nullptr);
  EXPECT_TRUE(ThreadCountBecomes(before)) << ThreadCount() << " threads, not " << before;
  PeerSocketServer::SetInstance(nullptr);
  EXPECT_EQ(PeerSocketServer::Instance(), nullptr);
}

}  // namespace
}  // namespace Sarvon
