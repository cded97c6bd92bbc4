// A client process (TransportClient.exe, on the transport's client role) and the server role of
// the transport in the test, over loopback and through the lossy relay: authentication, round
// trips and rto, the client's bandwidth estimate, frames both ways, time-outs on both sides and
// a new authentication, and the bitrate stepping down under loss and back up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "outside/lossyrelay/LossyRelay.h"
#include "server/transport/BitrateController.h"
#include "server/transport/PayloadType.h"
#include "server/transport/PeerConnection.h"
#include "server/transport/PeerSocketServer.h"
#include "server/transport/tests/support/ChildProcess.h"
#include "server/transport/tests/support/FrameLog.h"
#include "server/transport/tests/support/RawDatagramPeer.h"
#include "tests/support/EventLog.h"

namespace Sarvon {
namespace {

using test::ChildProcess;
using test::FrameLog;

constexpr char kSessionId[] = "S3ss10nId7";
constexpr int kWaitMs = 20000;

struct Stats {
  float loss;
  int bandwidth;
  int rtt;
  int rto;
};

// What the server's side of the session was told, summed up as the tests read it.
struct ServerTally {
  int authed = 0;
  int timeouts = 0;
  std::vector<Stats> stats;
  std::vector<int> bitrates;  // the controller's decisions, one for each stats report
  int bitrate = 0;            // the latest decision (0 before the first)
};

// The server's side of the session, as the UDP-mode conductor would hold it. The observer calls
// come on the transport's threads; the rest on the test's.
class ServerEvents : public PeerConnectionObserver {
 public:
  void OnPeerTimeout(int, PayloadType) override { events_.Add({Event::kTimeout, {}, 0}); }
  void OnPeerClosed(int, PayloadType) override {}
  void OnPeerAuthed(int, PayloadType) override { events_.Add({Event::kAuthed, {}, 0}); }
  void OnProbeBandwidth(int) override {}
  void OnNetworkStats(float loss, int bandwidth, int rtt, int rto) override {
    std::lock_guard<std::mutex> hold(controllerLock_);
    int decision = 0;
    if (controller_) {
      bitrate_ = controller_->Step(loss, 60, bandwidth, bitrate_);
      decision = bitrate_;
    }
    events_.Add({Event::kStats, {loss, bandwidth, rtt, rto}, decision});
  }
  void OnReceiveStats(float, int, int, int) override {}

  void UseController(std::unique_ptr<BitrateController> controller, int startKbps) {
    std::lock_guard<std::mutex> hold(controllerLock_);
    controller_ = std::move(controller);
    bitrate_ = startKbps;
  }

  // Waits until `condition` holds over the events so far.
  bool WaitUntil(const std::function<bool(const ServerTally&)>& condition,
                 int timeoutMs = kWaitMs) {
    return events_.WaitFor([&](const std::vector<Event>& events) { return condition(Sum(events)); },
                           timeoutMs);
  }
  ServerTally Tally() const { return Sum(events_.Events()); }

 private:
  struct Event {
    enum Kind { kAuthed, kTimeout, kStats } kind;
    Stats stats;
    int decision;  // kStats with a controller: its bitrate after these stats
  };

  static ServerTally Sum(const std::vector<Event>& events) {
    ServerTally tally;
    for (const Event& event : events) {
      tally.authed += event.kind == Event::kAuthed;
      tally.timeouts += event.kind == Event::kTimeout;
      if (event.kind == Event::kStats) {
        tally.stats.push_back(event.stats);
        if (event.decision != 0) {
          tally.bitrates.push_back(event.decision);
          tally.bitrate = event.decision;
        }
      }
    }
    return tally;
  }

  testing_support::EventLog<Event> events_;
  std::mutex controllerLock_;
  std::unique_ptr<BitrateController> controller_;  // guarded by controllerLock_
  int bitrate_ = 0;                                // guarded by controllerLock_
};

// "got video=.. audio=.. cursor=.. feedback=.. bytes=.. order_errors=.." as numbers.
struct Counts {
  int video = -1, audio = -1, cursor = -1, feedback = -1, orderErrors = -1;
  long long bytes = -1;
};

bool ParseCounts(const std::string& line, const char* what, Counts* counts) {
  std::string format =
      std::string(what) + " video=%d audio=%d cursor=%d feedback=%d bytes=%lld order_errors=%d";
  return std::sscanf(line.c_str(), format.c_str(), &counts->video, &counts->audio, &counts->cursor,
                     &counts->feedback, &counts->bytes, &counts->orderErrors) == 6;
}

class ClientSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { BitrateController::Trend() = kTrendHold; }

  void StartServer(int timeoutMs, const char* sessionId = kSessionId) {
    TransportConfig config;
    config.port = 0;  // a free port
    config.ip = "127.0.0.1";
    config.SetSessionId(sessionId);
    config.timeoutMs = timeoutMs;
    connection_ = PeerConnection::Create(config);
    connection_->SetObserver(&events_);
    for (int type :
         {kPayloadControl, kPayloadAudio, kPayloadVideo, kPayloadInput, kPayloadCursor}) {
      ASSERT_TRUE(connection_->CreateChannel(type, senders_[type], receivers_[type]));
    }
    receivers_[kPayloadInput]->SetObserver(&input_);
    PeerSocketServer::Instance()->SetConsoleSink([](const std::string&) {});
    ASSERT_TRUE(connection_->Start());
    port_ = PeerSocketServer::Instance()->LocalPort();
  }

  ChildProcess& StartClient(uint16_t port,
                            const std::string& sessionId,
                            std::vector<std::string> more = {}) {
    std::vector<std::string> arguments = {"--port", std::to_string(port), "--session", sessionId};
    arguments.insert(arguments.end(), more.begin(), more.end());
    clients_.push_back(std::make_unique<ChildProcess>(TRANSPORT_CLIENT_PATH, arguments));
    EXPECT_TRUE(clients_.back()->Started());
    return *clients_.back();
  }

  void Send(int type, int sequence, int length) {
    std::vector<uint8_t> bytes(static_cast<size_t>(length), static_cast<uint8_t>(sequence));
    MediaFrame frame{length, sequence, type, bytes.data()};
    ASSERT_EQ(senders_[type]->Send(&frame), 0) << "channel " << type << " frame " << sequence;
  }

  ServerEvents events_;
  FrameLog input_;
  std::unique_ptr<PeerConnection> connection_;
  std::shared_ptr<PeerSender> senders_[128];
  std::shared_ptr<PeerReciever> receivers_[128];
  uint16_t port_ = 0;
  std::vector<std::unique_ptr<ChildProcess>> clients_;  // go before the connection
};

TEST_F(ClientSessionTest, ClientAuthenticatesMeasuresAndCarriesFramesBothWays) {
  StartServer(60000);
  ChildProcess& client = StartClient(port_, kSessionId, {"--input", "5"});
  ASSERT_TRUE(events_.WaitUntil([](const ServerTally& t) { return t.authed == 1; }));

  std::string answer;
  ASSERT_TRUE(client.WaitForLine([](const std::string& l) { return l.rfind("answer ", 0) == 0; },
                                 kWaitMs, &answer));
  int rtt = -1;
  int rto = -1;
  ASSERT_EQ(std::sscanf(answer.c_str(), "answer rtt=%d rto=%d", &rtt, &rto), 2) << answer;
  EXPECT_GE(rtt, 0);
  EXPECT_LT(rtt, 1000);
  EXPECT_GE(rto, 50);  // at least the 50 ms added to a short round trip

  // The small unacknowledged frames go first: behind a burst of video they could meet a full
  // receive buffer on a slow machine, and nothing would send them again.
  for (int i = 0; i < 10; ++i)
    Send(kPayloadAudio, i, 500);
  for (int i = 0; i < 5; ++i)
    Send(kPayloadCursor, i, 15);
  Counts counts;
  ASSERT_TRUE(client.WaitForLine(
      [&](const std::string& l) {
        return ParseCounts(l, "got", &counts) && counts.audio == 10 && counts.cursor == 5;
      },
      kWaitMs))
      << "the client got audio=" << counts.audio << " cursor=" << counts.cursor;
  for (int i = 0; i < 20; ++i)
    Send(kPayloadVideo, i, 10000);
  ASSERT_TRUE(client.WaitForLine(
      [&](const std::string& l) { return ParseCounts(l, "got", &counts) && counts.video == 20; },
      kWaitMs))
      << "the client got video=" << counts.video;
  EXPECT_EQ(counts.orderErrors, 0);
  EXPECT_TRUE(input_.WaitFor(5, kWaitMs));

  // The client's estimate of what it receives comes back in its pings.
  EXPECT_TRUE(events_.WaitUntil([](const ServerTally& t) {
    for (const Stats& stats : t.stats) {
      if (stats.bandwidth >= 100000)
        return true;
    }
    return false;
  }));
  client.CloseInput();
  EXPECT_EQ(client.WaitExit(kWaitMs), 0);
  // Every video frame was timed from its send time on the wire.
  EXPECT_TRUE(client.WaitForLine(
      [](const std::string& l) { return l.rfind("latency video=20 p50=", 0) == 0; }, 0));
}

TEST_F(ClientSessionTest, PortInUseFailsTheStart) {
  test::RawDatagramPeer holder("127.0.0.1");
  ASSERT_TRUE(holder.IsOpen());
  TransportConfig config;
  config.port = holder.Port();
  config.ip = "127.0.0.1";
  config.SetSessionId(kSessionId);
  connection_ = PeerConnection::Create(config);
  std::shared_ptr<PeerSender> sender;
  std::shared_ptr<PeerReciever> receiver;
  ASSERT_TRUE(connection_->CreateChannel(kPayloadVideo, sender, receiver));
  PeerSocketServer::Instance()->SetConsoleSink([](const std::string&) {});
  EXPECT_FALSE(connection_->Start());
  EXPECT_FALSE(PeerSocketServer::Instance()->IsRunning());
}

TEST_F(ClientSessionTest, ClientWithAnotherSessionIdIsNeverAnswered) {
  StartServer(60000);
  ChildProcess& client = StartClient(port_, "0000000000", {"--timeout", "1000"});
  EXPECT_EQ(client.WaitExit(kWaitMs), 3);
  EXPECT_TRUE(client.WaitForLine([](const std::string& l) { return l == "timeout"; }, 0));
  const ServerTally tally = events_.Tally();
  EXPECT_EQ(tally.authed, 0);
  EXPECT_TRUE(tally.stats.empty());
}

TEST_F(ClientSessionTest, ReplacedSessionIdIsTheOneAccepted) {
  StartServer(60000, "OldSession");
  connection_->UpdateSessionId("New");  // shorter: zero padded, as the client pads it
  ChildProcess& client = StartClient(port_, "New");
  ASSERT_TRUE(events_.WaitUntil([](const ServerTally& t) { return t.authed == 1; }));
  ASSERT_TRUE(
      client.WaitForLine([](const std::string& l) { return l.rfind("answer ", 0) == 0; }, kWaitMs));
  // Answered but sent nothing: the client says so and fails.
  client.CloseInput();
  EXPECT_EQ(client.WaitExit(kWaitMs), 4);
  EXPECT_TRUE(client.WaitForLine([](const std::string& l) { return l == "no frame received"; }, 0));
}

TEST_F(ClientSessionTest, SilentPeersTimeOutAndANewClientAuthenticatesAgain) {
  StartServer(1000);
  ChildProcess& first = StartClient(port_, kSessionId);
  ASSERT_TRUE(events_.WaitUntil([](const ServerTally& t) { return t.authed == 1; }));
  first.Kill();
  first.WaitExit(kWaitMs);
  ASSERT_TRUE(events_.WaitUntil([](const ServerTally& t) { return t.timeouts == 1; }));

  ChildProcess& second = StartClient(port_, kSessionId, {"--timeout", "1000"});
  ASSERT_TRUE(events_.WaitUntil([](const ServerTally& t) { return t.authed == 2; }));
  ASSERT_TRUE(
      second.WaitForLine([](const std::string& l) { return l.rfind("answer ", 0) == 0; }, kWaitMs));
  // Now the server goes silent: the client times out on its own.
  connection_->Shutdown();
  EXPECT_EQ(second.WaitExit(kWaitMs), 3);
}

TEST_F(ClientSessionTest, BitrateStepsDownUnderLossAndBackUp) {
  StartServer(60000);
  BitrateConfig config{9000, 60, 1000, 3000, 20000};  // decisions every second
  events_.UseController(BitrateController::Create(config), 9000);
  lossyrelay::LossyRelay relay(port_, 7);
  ASSERT_TRUE(relay.Start());
  lossyrelay::Impairment lossy;
  lossy.loss = 0.25;
  relay.SetImpairment(lossyrelay::Direction::kToClient, lossy);

  ChildProcess& client = StartClient(relay.Port(), kSessionId);
  std::atomic<bool> sending{true};
  std::thread video([&] {
    // A video stream of about 1 MB/s (room for 6000 kbit/s is 614,400 bytes/s); a refused frame's
    // number is used again, as the server does.
    std::vector<uint8_t> bytes(8000, 0x42);
    int sequence = 0;
    auto next = std::chrono::steady_clock::now();
    while (sending) {
      MediaFrame frame{8000, sequence, kPayloadVideo, bytes.data()};
      if (senders_[kPayloadVideo]->Send(&frame) == 0)
        ++sequence;
      next += std::chrono::milliseconds(8);
      std::this_thread::sleep_until(next);
    }
  });

  int lowest = 9000;
  auto lowestSoFar = [&](const ServerTally& t) {
    for (int bitrate : t.bitrates)
      lowest = std::min(lowest, bitrate);
    return lowest;
  };
  bool down = events_.WaitUntil([&](const ServerTally& t) { return lowestSoFar(t) < 9000; });
  relay.SetImpairment(lossyrelay::Direction::kToClient, lossyrelay::Impairment());
  // A window that began under loss may still step down once more before the way back up.
  bool up = down && events_.WaitUntil(
                        [&](const ServerTally& t) { return t.bitrate > lowestSoFar(t); }, 40000);
  sending = false;
  video.join();
  EXPECT_TRUE(down) << "no decrease under 25 % loss";
  EXPECT_TRUE(up) << "no increase after the loss stopped (lowest " << lowest << ")";
  EXPECT_LE(lowest, 6000);
  EXPECT_GE(lowest, 3000);  // the floor
  client.Kill();
  relay.Stop();
}

}  // namespace
}  // namespace Sarvon
