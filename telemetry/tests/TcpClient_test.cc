// The TCP client against a peer that the test drives byte by byte.
#include "telemetry/TcpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "telemetry/Console.h"
#include "telemetry/TcpClientObserver.h"
#include "telemetry/tests/support/LineLog.h"

namespace Sarvon {
namespace {

using telemetry_test::LineLog;
using Clock = std::chrono::steady_clock;

// Counts OnError calls and keeps the last code and source; the fields are atomic, so the test
// thread can read them even if OnError runs on another thread.
class RecordingObserver : public TcpClientObserver {
 public:
  void OnRecvData(int32_t) override {}
  void OnError(int32_t code, TcpClient* source) override {
    lastCode = code;
    lastSource = source;
    ++errors;
  }
  std::atomic<int> errors{0};
  std::atomic<int32_t> lastCode{0};
  std::atomic<TcpClient*> lastSource{nullptr};
};

// A listening socket on 127.0.0.1 and the one connection it accepts.
class TcpClientTest : public ::testing::Test {
 protected:
  // The console sink is installed first, so every line the client logs lands in console; binding
  // loopback port 0 lets the kernel choose a free port, which getsockname reads back.
  void SetUp() override {
    SetConsoleSink([this](const std::string& line) { console.Add(line); });
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof(local);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length);
    port = ntohs(local.sin_port);
    // A 300 ms first wait and a 500 ms total are what ReceiveFailures' timing bounds assume.
    timings.firstWaitMs = 300;
    timings.totalMs = 500;
  }
  void TearDown() override {
    if (peer >= 0)
      ::close(peer);
    if (listener >= 0)
      ::close(listener);
    // Cleared so that nothing logs into this fixture's LineLog after it is gone.
    SetConsoleSink({});
  }
  void ConnectClient(TcpClient& client) {
    // Connect must succeed before accept; the backlog of 4 lets the handshake finish without an
    // accept waiting.
    ASSERT_EQ(client.Connect("127.0.0.1", port), 0);
    peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
  }
  void PeerWrite(const std::string& bytes) {
    // MSG_NOSIGNAL makes a send to a closed socket fail with an error instead of raising SIGPIPE.
    ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }

  LineLog console;
  RecordingObserver observer;
  TcpClientTimings timings;
  int listener = -1;
  int peer = -1;
  uint16_t port = 0;
};

TEST_F(TcpClientTest, ConnectsAndReportsLocalPort) {
  TcpClient client(&observer, timings);
  ConnectClient(client);
  EXPECT_GT(client.localPort(), 0);
  EXPECT_TRUE(console.WaitFor("[data]select client connect to remote success. ", 0));
  EXPECT_TRUE(
      console.WaitFor("[data]local port : " + std::to_string(client.localPort()) + ". ", 0));
}

TEST_F(TcpClientTest, ConnectWhereNothingListensFails) {
  ::close(listener);
  listener = -1;
  TcpClient client(&observer, timings);
  EXPECT_EQ(client.Connect("127.0.0.1", port), -2);
  EXPECT_TRUE(console.WaitFor("[data]select client connect failed:10061. ", 0)) << console.Dump();
}

TEST_F(TcpClientTest, LargeSendWaitsForRoomAndArrivesInOrder) {
  // Raised so that 32 MiB can pass before the client gives up.
  timings.totalMs = 5000;
  TcpClient client(&observer, timings);
  ConnectClient(client);
  std::string data(32 << 20, '\0');  // more than the socket buffers on both sides hold
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(i * 7 + i / 4096);
  std::string received;
  std::thread reader([&] {
    // Reads only once the client has met a full socket, so the would-block path is taken.
    console.WaitFor("[launcher]send block and wait. ", 5000);
    char buffer[65536];
    while (received.size() < data.size()) {
      ssize_t length = ::recv(peer, buffer, sizeof(buffer), 0);
      // Stops on end of stream or error, so join cannot hang if the connection goes away.
      if (length <= 0)
        break;
      received.append(buffer, static_cast<size_t>(length));
    }
  });
  EXPECT_EQ(client.Send(static_cast<int32_t>(data.size()), data.data()), 0);
  reader.join();
  EXPECT_GE(console.Count("[launcher]send block and wait. "), 1u);
  EXPECT_TRUE(received == data);
  EXPECT_EQ(observer.errors, 0);
}

TEST_F(TcpClientTest, SendToClosedPeerTellsObserverWithoutSignal) {
  TcpClient client(&observer, timings);
  ConnectClient(client);
  // Linger on with a zero timeout makes close send a reset instead of an orderly shutdown.
  linger abort{1, 0};
  ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
  ::close(peer);
  peer = -1;
  std::string data(1024, 'x');
  // The first send may still be accepted locally; a later one meets the reset.
  int32_t result = 0;
  // Up to 100 sends, stopping at the first non-zero result.
  for (int i = 0; i < 100 && result == 0; ++i)
    result = client.Send(1024, data.data());
  EXPECT_EQ(result, -1);
  // Exactly one report carrying -1 and the client itself; the process surviving shows that no
  // SIGPIPE was raised.
  EXPECT_EQ(observer.errors, 1);
  EXPECT_EQ(observer.lastCode, -1);
  EXPECT_EQ(observer.lastSource, &client);
}

TEST_F(TcpClientTest, ReceiveGathersPieces) {
  TcpClient client(&observer, timings);
  ConnectClient(client);
  std::thread writer([&] {
    PeerWrite("abc");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // makes two segments
    PeerWrite("defgh");
  });
  char buffer[8];
  // Recv(8) returns only once all eight bytes have arrived across both writes.
  EXPECT_EQ(client.Recv(8, buffer), 8);
  writer.join();
  EXPECT_EQ(std::string(buffer, 8), "abcdefgh");
}

TEST_F(TcpClientTest, ReceiveFailures) {
  struct Case {
    const char* name;
    const char* sent;  // bytes the peer sends
    int end;           // 0 keep open, 1 close, 2 reset
    int32_t result;
    const char* line;  // console line, or empty for none
    int minMs;
  } cases[] = {
      {"nothing", "", 0, 0, "", 290},
      {"head only", "abc", 0, -2, "[launcher]read timeout, need:8 and recv:3. ", 500},
      {"closed midway", "abc", 1, -3, "[launcher]socket disconnected by remote:", 0},
      {"reset", "", 2, -1, "[launcher]read failed: 10054. ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpClient client(&observer, timings);
    ConnectClient(client);
    // Only console lines logged after this point belong to this case; the cursor starts here.
    size_t before = console.size();
    if (*c.sent)
      PeerWrite(c.sent);
    if (c.end != 0) {
      if (c.end == 2) {
        linger abort{1, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
      }
      ::close(peer);
      peer = -1;
    }
    char buffer[8];
    auto start = Clock::now();
    EXPECT_EQ(client.Recv(8, buffer), c.result);
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(elapsed, c.minMs);
    // The upper bound catches a Recv that waits far longer than its limit.
    EXPECT_LT(elapsed, c.minMs + 1000);
    if (*c.line) {
      size_t cursor = before;
      EXPECT_TRUE(console.WaitFor(c.line, 0, &cursor)) << console.Dump();
    } else {
      EXPECT_EQ(console.size(), before);
    }
    // Each case connects a new client and ConnectClient overwrites peer, so the old socket is
    // closed here.
    if (peer >= 0)
      ::close(peer);
    peer = -1;
  }
}

}  // namespace
}  // namespace Sarvon
