// The agent's signalling side over real sockets on loopback: who is the server, that nothing a
// peer sends ends the agent's thread, and that what it holds follows the open connections.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "outside/agent/SignalAgent.h"
#include "outside/agent/tests/AgentEvents.h"
#include "outside/agent/tests/WebSocketPeer.h"

namespace outside {
namespace {

using test::FreePort;
using test::WebSocketPeer;

constexpr char kCreate[] =
    R"({"Device_Name":"mobrelMacBookAir","UserName":"brelmo","type":"create"})";

std::string SubmitSk(const std::string& key) {
  return R"({"type":"submit_sk","sk":")" + key + R"("})";
}

std::string Deep(size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

class SignalAgentTest : public testing::Test {
 protected:
  void SetUp() override {
    agent_ = std::make_unique<SignalAgent>(FreePort());
    agent_->SetEventSink(events_.Sink());
    std::string error;
    ASSERT_TRUE(agent_->Start(&error)) << error;
  }

  // A connection on "/" that has introduced itself as the server.
  std::unique_ptr<WebSocketPeer> ConnectServer() {
    auto server = std::make_unique<WebSocketPeer>(agent_->Port());
    EXPECT_EQ(101, server->Upgrade("/"));
    EXPECT_TRUE(server->SendText(kCreate));
    return server;
  }

  test::AgentEvents events_;
  std::unique_ptr<SignalAgent> agent_;  // last: it stops before what its sink uses goes
};

TEST_F(SignalAgentTest, UpgradesOtherThanTheLibrarysAndTheAgentsPagesAreRefused) {
  agent_->AllowOrigin("http://192.168.1.2:8000");
  const std::string own = ":" + std::to_string(agent_->Port());
  struct Case {
    std::string path;
    std::string origin;
    int status;
  } cases[] = {
      {"/", "", 101},
      {"/?client=1", "", 101},
      {"/", "http://example.com", 403},  // a web page of any site
      {"/", "null", 403},
      {"/", "http://127.0.0.1" + own, 403},  // even the agent's own page
      {"/other", "", 404},
      // The page's own socket: from the agent's own page, one allowed, or no browser at all.
      {"/ws", "http://127.0.0.1" + own, 101},
      {"/ws", "http://localhost" + own, 101},
      {"/ws", "http://192.168.1.2:8000", 101},
      {"/ws", "", 101},
      {"/ws", "http://evil.example", 403},
      {"/ws", "http://evil.example" + own, 403},
      {"/ws", "http://127.0.0.1", 403},  // another port of this machine
      {"/ws", "http://127.0.0.1:1" + own, 403},
      {"/ws", "null", 403},
  };
  for (const Case& c : cases) {
    WebSocketPeer peer(agent_->Port());
    EXPECT_EQ(c.status, peer.Upgrade(c.path, c.origin)) << c.path << " from " << c.origin;
  }
  EXPECT_TRUE(events_.WaitFor("dropped 0 a page of origin \"http://evil.example\" refused"));
}

// A second local program that says "create" while the server is connected must not take the
// session: what the agent relays would reach it, and its answers the page.
TEST_F(SignalAgentTest, ASecondServerIsRefusedWhileTheFirstIsConnected) {
  auto first = ConnectServer();
  ASSERT_TRUE(events_.WaitFor("server 1 "));
  WebSocketPeer second(agent_->Port());
  ASSERT_EQ(101, second.Upgrade("/"));
  ASSERT_TRUE(second.SendText(kCreate));
  EXPECT_EQ(1008, second.ReadUntilClosed());
  ASSERT_TRUE(events_.WaitFor("dropped 2 connection 2 refused: connection 1 is the server"));
  // Only the first is sent to and counted.
  ASSERT_TRUE(agent_->Send("for the server"));
  std::string text;
  ASSERT_TRUE(first->ReadText(&text));
  EXPECT_EQ("for the server", text);
  EXPECT_EQ(1, agent_->ConnectionsOpened());
  EXPECT_EQ(1, agent_->OpenConnections());

  // Once the first has gone, the next one is the server.
  first.reset();
  ASSERT_TRUE(events_.WaitFor("close 1 "));
  auto next = ConnectServer();
  ASSERT_TRUE(events_.WaitFor("server 3 "));
  EXPECT_EQ(2, agent_->ConnectionsOpened());
}

TEST_F(SignalAgentTest, OnlyAConnectionThatSaysCreateFirstIsTheServer) {
  agent_->SetAckOnTry(1);
  // Not the library: its first text is a key of its own.
  WebSocketPeer stranger(agent_->Port());
  ASSERT_EQ(101, stranger.Upgrade("/"));
  ASSERT_TRUE(events_.WaitFor("open 1 "));
  EXPECT_FALSE(agent_->Send("for the server"));
  EXPECT_EQ(0, agent_->OpenConnections());
  ASSERT_TRUE(stranger.SendText(SubmitSk("0123456789abcdef")));
  EXPECT_EQ(1008, stranger.ReadUntilClosed());  // policy violation, and no acknowledgement
  ASSERT_TRUE(events_.WaitFor("dropped 1 connection 1 is not the server"));
  ASSERT_TRUE(events_.WaitFor("close 1 "));
  EXPECT_TRUE(agent_->Frames().empty());

  auto server = ConnectServer();
  ASSERT_TRUE(events_.WaitFor("server 2 "));
  ASSERT_TRUE(server->SendText(SubmitSk("0123456789abcdef")));
  std::string ack;
  ASSERT_TRUE(server->ReadText(&ack));
  EXPECT_NE(ack.find("\"status\" : \"ok\""), std::string::npos) << ack;
  // A second "/" that has not said anything yet is not sent to.
  WebSocketPeer quiet(agent_->Port());
  ASSERT_EQ(101, quiet.Upgrade("/"));
  ASSERT_TRUE(events_.WaitFor("open 3 "));
  ASSERT_TRUE(agent_->Send("for the server"));
  std::string text;
  ASSERT_TRUE(server->ReadText(&text));
  EXPECT_EQ("for the server", text);
  ASSERT_TRUE(agent_->WaitForFrames(2, 5000));
  std::vector<SignalAgent::Frame> frames = agent_->Frames();
  ASSERT_EQ(2u, frames.size());
  EXPECT_EQ(kCreate, frames[0].text);
  EXPECT_EQ(2, frames[1].connection);
  EXPECT_EQ(1, agent_->ConnectionsOpened());
  EXPECT_EQ(1, agent_->OpenConnections());
}

TEST_F(SignalAgentTest, NoMessageEndsTheAgentsThread) {
  agent_->SetAckOnTry(1);
  auto server = ConnectServer();
  // Nested deeper than the reader goes, a little and far, then a text the sink throws on.
  ASSERT_TRUE(server->SendText(Deep(1000)));
  ASSERT_TRUE(server->SendText(Deep(100000)));
  agent_->SetEventSink(
      [record = events_.Sink()](const std::string& event, int connection, const std::string& text) {
        if (text == "throw")
          throw std::runtime_error("the sink failed");
        record(event, connection, text);
      });
  ASSERT_TRUE(server->SendText("throw"));
  // The agent still reads, records and answers.
  ASSERT_TRUE(server->SendText(SubmitSk("fedcba9876543210")));
  std::string ack;
  ASSERT_TRUE(server->ReadText(&ack));
  EXPECT_NE(ack.find("fedcba9876543210"), std::string::npos) << ack;
  ASSERT_TRUE(agent_->WaitForFrames(5, 5000));
  EXPECT_EQ(Deep(1000), agent_->Frames()[1].text);
}

// Connections that come and go leave nothing behind: 1,000 servers, each with a key of its own
// and two texts, and 1,000 pages. A sanitizer build runs a fifth of the rounds, as the churn
// cases serve a fifth of their clients there: a round takes ten times as long, and 200 rounds
// are still far more than the keys and frames the agent keeps, so one held a round stands out.
TEST_F(SignalAgentTest, WhatItHoldsFollowsTheOpenConnections) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr int kRounds = 1000 / 5;
#else
  constexpr int kRounds = 1000;
#endif
  constexpr size_t kFramesKept = 50;
  static_assert(kRounds > SignalAgent::kKeysCounted && 2 * kRounds > kFramesKept,
                "more rounds than the agent keeps");
  agent_->SetFrameHistory(kFramesKept);
  for (int round = 0; round < kRounds; ++round) {
    {
      auto server = ConnectServer();
      ASSERT_TRUE(server->SendText(SubmitSk("key-" + std::to_string(round))));
    }
    // One server at a time: the next is the server only once this one has gone.
    ASSERT_TRUE(events_.WaitFor("close ", round + 1));
    WebSocketPeer page(agent_->Port());
    ASSERT_EQ(101, page.Upgrade("/ws"));
  }
  ASSERT_TRUE(events_.WaitFor("close ", kRounds));
  ASSERT_TRUE(events_.WaitFor("page-close ", kRounds));
  EXPECT_TRUE(agent_->WaitForFrames(2 * kRounds, 5000));
  const SignalAgent::Held held = agent_->Holding();
  EXPECT_EQ(0u, held.connections);
  EXPECT_EQ(kFramesKept, held.frames);
  EXPECT_EQ(SignalAgent::kKeysCounted, held.keys);
  EXPECT_EQ(kRounds, agent_->ConnectionsOpened());
}

}  // namespace
}  // namespace outside
