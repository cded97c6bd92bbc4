// The agent program as the demo runs it (--relay), between a server and a page played over
// loopback sockets: deep JSON from either side is dropped and the relay goes on, and what the
// program prints shows session keys shortened unless asked otherwise.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "outside/agent/tests/WebSocketPeer.h"
#include "tests/support/LineProgram.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempFolder.h"

namespace outside {
namespace {

using test::FreePort;
using test::WebSocketPeer;

constexpr char kKey[] = "0123456789abcdef0123456789abcdef";
constexpr int kWaitMs = 5000;

const std::string kProgram = std::string(TOLVANE_BIN_DIR) + "/SignalAgent.exe";

std::string Deep(size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

class SignalAgentProgramTest : public testing::Test {
 protected:
  void Start(std::vector<std::string> extra = {}) {
    ASSERT_TRUE(folder_.ok());
    std::ofstream(folder_.path() + "/index.html") << "<html>page</html>";
    port_ = FreePort();
    std::vector<std::string> arguments = {"--relay", folder_.path(), "--port",
                                          std::to_string(port_)};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    agent_ = std::make_unique<testing_support::LineProgram>();  // the one before ends
    ASSERT_TRUE(agent_->Start(kProgram, arguments));
    ASSERT_GE(agent_->WaitForText("listening", kWaitMs), 0);
  }

  // The server: "create", then its key, which the relay acknowledges.
  std::unique_ptr<WebSocketPeer> ConnectServer() {
    auto server = std::make_unique<WebSocketPeer>(port_);
    EXPECT_EQ(101, server->Upgrade("/"));
    EXPECT_TRUE(server->SendText(R"({"type":"create"})"));
    EXPECT_TRUE(server->SendText(std::string(R"({"type":"submit_sk","sk":")") + kKey + "\"}"));
    std::string ack;
    EXPECT_TRUE(server->ReadText(&ack));
    EXPECT_NE(ack.find(kKey), std::string::npos) << ack;  // the wire keeps the key whole
    return server;
  }

  std::string Dump() const {
    std::string all;
    for (const std::string& line : agent_->Lines())
      all += line + "\n";
    return all;
  }

  testing_support::TempFolder folder_{"agent-program-"};
  std::unique_ptr<testing_support::LineProgram> agent_;
  uint16_t port_ = 0;
};

TEST_F(SignalAgentProgramTest, DeepJsonFromEitherSideIsDroppedAndTheRelayGoesOn) {
  Start();
  auto server = ConnectServer();
  WebSocketPeer page(port_);
  ASSERT_EQ(101, page.Upgrade("/ws"));
  std::string text;
  ASSERT_TRUE(server->ReadText(&text));  // the relay's handshake for the page
  EXPECT_NE(text.find("\"handshake\""), std::string::npos) << text;

  ASSERT_TRUE(page.SendText(Deep(1000)));
  const int first = agent_->WaitForText("dropped nested deeper than", kWaitMs);
  ASSERT_GE(first, 0) << Dump();
  ASSERT_TRUE(server->SendText(Deep(1000)));
  const size_t after = static_cast<size_t>(first) + 1;
  ASSERT_GE(agent_->WaitForText("dropped nested deeper than", kWaitMs, after), 0) << Dump();

  // Both directions are still relayed.
  ASSERT_TRUE(page.SendText(R"({"type":"answer","sdp":"v=0 answer"})"));
  ASSERT_TRUE(server->ReadText(&text));
  EXPECT_NE(text.find("v=0 answer"), std::string::npos) << text;
  ASSERT_TRUE(server->SendText(R"({"type":"sdp","typevalue":"offer","sdp":"v=0 offer"})"));
  ASSERT_TRUE(page.ReadText(&text));
  EXPECT_EQ(R"({"sdp":"v=0 offer","type":"offer"})", text);
}

TEST_F(SignalAgentProgramTest, PrintedKeysAreShortenedUnlessAskedWhole) {
  for (bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "--full-keys" : "by default");
    Start(whole ? std::vector<std::string>{"--full-keys"} : std::vector<std::string>{});
    auto server = ConnectServer();
    ASSERT_GE(agent_->WaitForText("sent ", kWaitMs), 0) << Dump();
    int lines = 0;
    for (const std::string& line : agent_->Lines()) {
      if (line.find("submit_sk") == std::string::npos)
        continue;
      ++lines;
      EXPECT_NE(line.find(whole ? kKey : R"(\"sk\":\"01234567\")"), std::string::npos) << line;
      if (!whole) {
        EXPECT_EQ(line.find("0123456789"), std::string::npos) << line;
      }
    }
    EXPECT_EQ(2, lines) << Dump();  // the server's key and the relay's acknowledgement
  }
}

TEST_F(SignalAgentProgramTest, HelpNamesTheOptionsAndTheEndOfInput) {
  testing_support::ProgramResult help = testing_support::RunProgram(kProgram, {"--help"}, 10000);
  EXPECT_EQ(0, help.exitCode);
  for (const char* part : {"--relay", "--full-keys", "stops when its standard input closes"})
    EXPECT_NE(help.out.find(part), std::string::npos) << part << "\n" << help.out;
  EXPECT_EQ(2, testing_support::RunProgram(kProgram, {"--no-such-option"}, 10000).exitCode);
}

}  // namespace
}  // namespace outside
