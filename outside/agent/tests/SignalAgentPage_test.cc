// The agent's page side over real sockets on loopback: the page's two files and nothing else,
// and a page's WebSocket kept apart from the signalling connections.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "outside/agent/SignalAgent.h"
#include "outside/agent/tests/AgentEvents.h"
#include "outside/agent/tests/WebSocketPeer.h"
#include "tests/support/TempFolder.h"

namespace outside {
namespace {

using test::FreePort;
using test::WebSocketPeer;

std::string Get(uint16_t port, const std::string& path) {
  WebSocketPeer c(port);
  EXPECT_TRUE(c.connected());
  c.Write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  return c.ReadUntil("\r\n\r\n<never>");
}

class SignalAgentPageTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    std::ofstream(folder_.path() + "/index.html") << "<html>page</html>";
    std::ofstream(folder_.path() + "/client.js") << "'use strict';";
    std::ofstream(folder_.path() + "/secret.txt") << "not served";
    agent_ = std::make_unique<SignalAgent>(FreePort());
    agent_->SetPageFolder(folder_.path());
    agent_->SetEventSink(events_.Sink());
    std::string error;
    ASSERT_TRUE(agent_->Start(&error)) << error;
  }

  testing_support::TempFolder folder_{"agent-page-"};
  test::AgentEvents events_;
  std::unique_ptr<SignalAgent> agent_;  // last: it stops before what its sink uses goes
};

TEST_F(SignalAgentPageTest, ServesThePagesTwoFilesOnly) {
  const uint16_t port = agent_->Port();
  struct Case {
    const char* path;
    const char* expect;
  };
  const Case cases[] = {
      {"/", "<html>page</html>"},
      {"/index.html?ws=ws://x/ws", "<html>page</html>"},
      {"/client.js", "'use strict';"},
      {"/secret.txt", "404"},
      {"/../index.html", "404"},
      {"/%2e%2e/secret.txt", "404"},
      {"/ws", "404"},
  };
  for (const Case& c : cases) {
    std::string reply = Get(port, c.path);
    EXPECT_NE(reply.find(c.expect), std::string::npos) << c.path << ":\n" << reply;
  }
}

TEST_F(SignalAgentPageTest, APagesWebSocketIsKeptApartFromSignalling) {
  WebSocketPeer page(agent_->Port());
  ASSERT_TRUE(page.connected());
  EXPECT_EQ(101, page.Upgrade("/ws?x=1"));
  std::string opened;
  ASSERT_TRUE(events_.WaitFor("page-open ", 1, &opened));
  EXPECT_EQ(agent_->OpenConnections(), 0);
  EXPECT_FALSE(agent_->Send("to signalling"));  // no signalling connection is open

  const int number = std::stoi(opened.substr(10));
  ASSERT_TRUE(agent_->SendToPage(number, "hi"));
  std::string text;
  ASSERT_TRUE(page.ReadText(&text));
  EXPECT_EQ("hi", text);

  ASSERT_TRUE(page.SendText("ok"));
  std::string received;
  ASSERT_TRUE(events_.WaitFor("page-recv ", 1, &received));
  EXPECT_EQ(received, "page-recv " + std::to_string(number) + " ok");
  EXPECT_TRUE(agent_->Frames().empty());

  // The server's connection at "/" is counted as before.
  WebSocketPeer signalling(agent_->Port());
  EXPECT_EQ(101, signalling.Upgrade("/"));
  EXPECT_TRUE(signalling.SendText(R"({"type":"create"})"));
  EXPECT_TRUE(agent_->WaitForConnections(1, 5000));

  agent_->ClosePage(number, "bye");
  EXPECT_EQ(1013, page.ReadUntilClosed());  // try again later
  page.Close();
  std::string closed;
  EXPECT_TRUE(events_.WaitFor("page-close ", 1, &closed));
  EXPECT_EQ(agent_->OpenConnections(), 1);
}

}  // namespace
}  // namespace outside
