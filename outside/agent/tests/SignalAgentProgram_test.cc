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

  // The program relaying between a server and a page (server_, page_), once it has sent the
  // server the handshake for the page.
  void StartWithPage() {
    Start();
    server_ = ConnectServer();
    page_ = std::make_unique<WebSocketPeer>(port_);
    ASSERT_EQ(101, page_->Upgrade("/ws"));
    std::string text;
    ASSERT_TRUE(server_->ReadText(&text));
    ASSERT_NE(text.find("\"handshake\""), std::string::npos) << text;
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
  std::unique_ptr<WebSocketPeer> server_;
  std::unique_ptr<WebSocketPeer> page_;
};

TEST_F(SignalAgentProgramTest, DeepJsonFromEitherSideIsDroppedAndTheRelayGoesOn) {
  ASSERT_NO_FATAL_FAILURE(StartWithPage());
  WebSocketPeer* server = server_.get();
  WebSocketPeer& page = *page_;
  std::string text;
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

// A peer's long texts cost the output a bound each, ICE passwords are hidden, and a picture the
// agent was asked for on its standard input comes whole.
TEST_F(SignalAgentProgramTest, PrintedTextsAreBoundedAndHideIcePasswords) {
  ASSERT_NO_FATAL_FAILURE(StartWithPage());
  WebSocketPeer* server = server_.get();
  WebSocketPeer& page = *page_;
  std::string text;

  const std::string pwd = "Secret0123456789secretXY";
  ASSERT_TRUE(server->SendText(R"({"type":"sdp","typevalue":"offer","sdp":"v=0\r\na=ice-pwd:)" +
                               pwd + R"(\r\n"})"));
  ASSERT_TRUE(page.ReadText(&text));
  EXPECT_NE(text.find(pwd), std::string::npos);  // the wire keeps it
  const std::string huge(3 * 1000 * 1000, 'c');
  ASSERT_TRUE(server->SendText(R"({"type":"log","text":")" + huge + "\"}"));
  ASSERT_TRUE(page.SendText(R"({"type":"candidate","candidate":")" + huge +
                            R"(","sdpMid":"0","sdpMLineIndex":0})"));
  ASSERT_TRUE(page.SendText(R"({"type":"answer","sdp":"v=0\r\na=ice-pwd:)" + pwd + R"(\r\n"})"));
  ASSERT_TRUE(server->ReadText(&text));  // the relayed candidate
  ASSERT_TRUE(server->ReadText(&text));  // the relayed answer
  EXPECT_NE(text.find(pwd), std::string::npos);
  // The offer received, the answer from the page and the answer sent.
  int at = -1;
  for (int i = 0; i < 3; ++i) {
    at = agent_->WaitForText("a=ice-pwd:***", kWaitMs, static_cast<size_t>(at + 1));
    ASSERT_GE(at, 0) << i << "\n" << Dump().substr(0, 4000);
  }

  // A picture the agent asked for, larger than any other text is shown.
  agent_->Command(R"(page {"type":"snapshot","png":true})");
  ASSERT_TRUE(page.ReadText(&text));
  const std::string picture = R"({"type":"snapshot","png":")" + huge + "\"}";
  ASSERT_TRUE(page.SendText(picture));
  at = agent_->WaitForText("page-recv 2 {\"png\"", kWaitMs);
  ASSERT_GE(at, 0) << Dump().substr(0, 4000);
  // The same unasked is cut.
  ASSERT_TRUE(page.SendText(picture));
  ASSERT_GE(agent_->WaitForText("page-recv 2 cut 30000", kWaitMs, static_cast<size_t>(at)), 0);

  size_t total = 0;
  int cut = 0;
  for (const std::string& line : agent_->Lines()) {
    EXPECT_EQ(line.find(pwd), std::string::npos) << line.substr(0, 200);
    if (line.rfind("page-recv 2 {\"png\"", 0) == 0)
      continue;  // the picture
    total += line.size();
    if (line.find(" cut 30000") != std::string::npos)
      ++cut;
  }
  EXPECT_EQ(4, cut) << Dump().substr(0, 4000);  // received, relayed, sent and the unasked picture
  EXPECT_LT(total, 10000u);
}

TEST_F(SignalAgentProgramTest, HelpNamesTheOptionsAndTheEndOfInput) {
  testing_support::ProgramResult help = testing_support::RunProgram(kProgram, {"--help"}, 10000);
  EXPECT_EQ(0, help.exitCode);
  for (const char* part :
       {"--relay", "--full-keys", "--allow-origin", "stops when its standard input closes"})
    EXPECT_NE(help.out.find(part), std::string::npos) << part << "\n" << help.out;
  EXPECT_EQ(2, testing_support::RunProgram(kProgram, {"--no-such-option"}, 10000).exitCode);
}

}  // namespace
}  // namespace outside
