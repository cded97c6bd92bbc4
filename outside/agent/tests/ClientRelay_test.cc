// The agent's relay as a pure exchange of texts: one whole session, the order in which a page and
// a server may arrive, a second page, and the texts it drops.
#include "outside/agent/ClientRelay.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace outside {
namespace {

using Output = ClientRelay::Output;

Json::Value Parse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
  return value;
}

// The one output of a result, parsed, with its target checked.
Json::Value Only(const ClientRelay::Result& result, Output::Target target) {
  EXPECT_EQ(result.dropped, "");
  EXPECT_EQ(result.outputs.size(), 1u);
  if (result.outputs.size() != 1)
    return Json::Value();
  EXPECT_EQ(result.outputs[0].target, target);
  return Parse(result.outputs[0].text);
}

constexpr char kKey[] = "0123456789abcdef0123456789abcdef";

std::string SubmitSk() {
  return std::string(R"({"type":"submit_sk","sk":")") + kKey + "\"}";
}

TEST(ClientRelayTest, RelaysOneWholeSessionAndTheNextClient) {
  ClientRelay::Settings settings;
  settings.bitrate = 6000;
  settings.fps = 30;
  settings.width = 1280;
  settings.height = 720;
  ClientRelay relay(settings);
  EXPECT_TRUE(relay.OnServerOpen().outputs.empty());

  Json::Value ack = Only(relay.OnServerText(SubmitSk()), Output::kServer);
  EXPECT_EQ(ack["type"], "submit_sk");
  EXPECT_EQ(ack["status"], "ok");
  EXPECT_EQ(ack["sk"], kKey);

  Json::Value handshake = Only(relay.OnPageOpen(5), Output::kServer);
  EXPECT_EQ(handshake["type"], "handshake");
  EXPECT_EQ(handshake["from"], "page-5");
  EXPECT_EQ(handshake["bitrate"], 6000);
  EXPECT_EQ(handshake["fps"], 30);
  EXPECT_EQ(handshake["runLevel"], 0);
  EXPECT_TRUE(handshake["appcode"].isString());
  EXPECT_EQ(relay.activePage(), 5);

  // The size asked for when it is offered.
  Json::Value set =
      Only(relay.OnServerText(
               R"({"type":"negotiated_resolution","from":"host","to":"page-5","resoList":[)"
               R"({"width":1920,"height":1080},{"width":1280,"height":720}]})"),
           Output::kServer);
  EXPECT_EQ(set["type"], "set_resolution");
  EXPECT_EQ(set["width"], 1280);
  EXPECT_EQ(set["height"], 720);

  ClientRelay::Result offer =
      relay.OnServerText(R"({"type":"sdp","typevalue":"offer","sdp":"v=0\r\n","from":"host"})");
  Json::Value toPage = Only(offer, Output::kPage);
  EXPECT_EQ(offer.outputs[0].page, 5);
  EXPECT_EQ(toPage["type"], "offer");
  EXPECT_EQ(toPage["sdp"], "v=0\r\n");

  toPage = Only(relay.OnServerText(R"({"type":"candidate","candidate":[{"candidate":)"
                                   R"("candidate:1 1 UDP 1 10.0.0.1 5000 typ host",)"
                                   R"("sdpMLineIndex":0,"sdpMid":"video0"}]})"),
                Output::kPage);
  EXPECT_EQ(toPage["type"], "candidate");
  EXPECT_EQ(toPage["candidate"], "candidate:1 1 UDP 1 10.0.0.1 5000 typ host");
  EXPECT_EQ(toPage["sdpMid"], "video0");
  EXPECT_EQ(toPage["sdpMLineIndex"], 0);

  Json::Value answer =
      Only(relay.OnPageText(5, R"({"type":"answer","sdp":"v=0 answer"})"), Output::kServer);
  EXPECT_EQ(answer["type"], "sdp");
  EXPECT_EQ(answer["typevalue"], "answer");
  EXPECT_EQ(answer["sdp"], "v=0 answer");
  EXPECT_EQ(answer["from"], "page-5");
  EXPECT_EQ(answer["to"], "host");

  Json::Value candidate = Only(relay.OnPageText(5, R"({"type":"candidate","candidate":"c 1",)"
                                                   R"("sdpMid":"video0","sdpMLineIndex":0})"),
                               Output::kServer);
  EXPECT_EQ(candidate["type"], "candidate");
  EXPECT_EQ(candidate["candidate"], "c 1");
  EXPECT_EQ(candidate["sdpMid"], "video0");
  EXPECT_EQ(candidate["sdpMLineIndex"], 0);

  Json::Value quality =
      Only(relay.OnPageText(5, R"({"type":"quality","width":640,"height":480})"), Output::kServer);
  EXPECT_EQ(quality["type"], "client_set_quality");
  EXPECT_EQ(quality["width"], 640);
  EXPECT_EQ(quality["height"], 480);
  EXPECT_EQ(quality["bitrate"], 0);
  EXPECT_EQ(quality["fps"], 0);

  // The page's statistics and log lines stay with the agent.
  EXPECT_TRUE(relay.OnPageText(5, R"({"type":"stats","framesDecoded":3})").outputs.empty());

  // The server's own close notice reaches the page as its "bye".
  EXPECT_EQ(Only(relay.OnServerText(R"({"type":"PC_disconnect","reason":"x"})"), Output::kPage),
            Parse(R"({"type":"bye"})"));

  // ICE connected; then the page goes. The server notices that itself: nothing is said, and the
  // next page is announced once the server has closed the session.
  EXPECT_TRUE(relay.OnServerText(R"({"type":"ice_connect"})").outputs.empty());
  ClientRelay::Result closed = relay.OnPageClose(5);
  EXPECT_TRUE(closed.outputs.empty());
  EXPECT_EQ(closed.closeGracePage, 5);
  EXPECT_EQ(relay.activePage(), 0);
  EXPECT_TRUE(relay.OnPageOpen(9).outputs.empty());
  handshake = Only(relay.OnServerText(R"({"type":"ice_close"})"), Output::kServer);
  EXPECT_EQ(handshake["type"], "handshake");
  EXPECT_EQ(handshake["from"], "page-9");
  // The grace time of the closed page runs out after that: nothing more.
  EXPECT_TRUE(relay.OnCloseGraceOver(5).outputs.empty());
}

TEST(ClientRelayTest, ClosesTheClientWhenTheServerMissesTheClose) {
  ClientRelay relay(ClientRelay::Settings{});
  relay.OnServerOpen();
  relay.OnServerText(SubmitSk());
  relay.OnPageOpen(1);
  relay.OnServerText(R"({"type":"ice_connect"})");
  EXPECT_EQ(relay.OnPageClose(1).closeGracePage, 1);
  EXPECT_TRUE(relay.OnPageOpen(2).outputs.empty());
  ClientRelay::Result over = relay.OnCloseGraceOver(1);
  ASSERT_EQ(over.outputs.size(), 2u);
  EXPECT_EQ(Parse(over.outputs[0].text)["type"], "PC_signOut");
  EXPECT_EQ(Parse(over.outputs[1].text)["from"], "page-2");

  // A page closed before ICE connected leaves nothing to close.
  ClientRelay early(ClientRelay::Settings{});
  early.OnServerOpen();
  early.OnServerText(SubmitSk());
  early.OnPageOpen(1);
  EXPECT_EQ(early.OnPageClose(1).closeGracePage, 0);
  EXPECT_TRUE(early.OnCloseGraceOver(0).outputs.empty());
}

// The relay with the agent's grace timers on a clock the test moves: a result that starts a grace
// time arms a timer for its page, and a timer whose time has come tells the relay, as the agent's
// outbox does.
class RelayWithGraceTimers {
 public:
  RelayWithGraceTimers() : relay_(ClientRelay::Settings{}) {}

  ClientRelay& relay() { return relay_; }

  // What the relay returned, with its grace timer armed.
  ClientRelay::Result Take(ClientRelay::Result result) {
    if (result.closeGracePage != 0)
      timers_.emplace(nowMs_ + relay_.settings().closeGraceMs, result.closeGracePage);
    return result;
  }

  // Moves the clock to ms and returns the outputs of the timers that ended on the way.
  std::vector<Output> AdvanceTo(int ms) {
    std::vector<Output> outputs;
    while (!timers_.empty() && timers_.begin()->first <= ms) {
      nowMs_ = timers_.begin()->first;
      const int page = timers_.begin()->second;
      timers_.erase(timers_.begin());
      for (const Output& output : Take(relay_.OnCloseGraceOver(page)).outputs)
        outputs.push_back(output);
    }
    nowMs_ = ms;
    return outputs;
  }

 private:
  ClientRelay relay_;
  int nowMs_ = 0;
  std::multimap<int, int> timers_;  // end of a grace time -> its page
};

bool SignsOut(const std::vector<Output>& outputs) {
  for (const Output& output : outputs) {
    if (output.target == Output::kServer && Parse(output.text)["type"] == "PC_signOut")
      return true;
  }
  return false;
}

// Page 1 closes at 0 and its grace time (10 s) ends at 10 s; page 2 takes over at 1 s and closes
// before or after that: page 2's client is signed out only at the end of its own grace time.
TEST(ClientRelayTest, AGraceTimeActsOnlyForThePageWhoseCloseStartedIt) {
  const int kGraceMs = ClientRelay::Settings{}.closeGraceMs;
  const int page2ClosesAtMs[] = {5000, kGraceMs + 2000};
  for (const int closeAtMs : page2ClosesAtMs) {
    SCOPED_TRACE("page 2 closes at " + std::to_string(closeAtMs) + " ms");
    RelayWithGraceTimers timed;
    ClientRelay& relay = timed.relay();
    relay.OnServerOpen();
    relay.OnServerText(SubmitSk());
    relay.OnPageOpen(1);
    relay.OnServerText(R"({"type":"ice_connect"})");
    EXPECT_EQ(timed.Take(relay.OnPageClose(1)).closeGracePage, 1);

    // The server notices page 1's close itself, and page 2's client is served.
    EXPECT_TRUE(timed.AdvanceTo(1000).empty());
    EXPECT_TRUE(timed.Take(relay.OnPageOpen(2)).outputs.empty());
    Json::Value handshake =
        Only(timed.Take(relay.OnServerText(R"({"type":"ice_close"})")), Output::kServer);
    EXPECT_EQ(handshake["type"], "handshake");
    EXPECT_EQ(handshake["from"], "page-2");
    timed.Take(relay.OnServerText(R"({"type":"ice_connect"})"));

    // Page 1's grace time ends while page 2 is open, or after page 2 has closed: nothing happens.
    EXPECT_TRUE(timed.AdvanceTo(closeAtMs).empty());
    EXPECT_EQ(relay.activePage(), 2);
    EXPECT_EQ(timed.Take(relay.OnPageClose(2)).closeGracePage, 2);
    EXPECT_TRUE(timed.AdvanceTo(closeAtMs + kGraceMs - 1).empty());

    // Page 2's client is signed out at the end of its own whole grace time, and once only.
    EXPECT_TRUE(SignsOut(timed.AdvanceTo(closeAtMs + kGraceMs)));
    EXPECT_TRUE(timed.AdvanceTo(closeAtMs + 3 * kGraceMs).empty());
  }
}

TEST(ClientRelayTest, HandshakeWaitsForTheServerAndItsKey) {
  ClientRelay relay(ClientRelay::Settings{});
  EXPECT_TRUE(relay.OnPageOpen(1).outputs.empty());
  EXPECT_TRUE(relay.OnServerOpen().outputs.empty());
  ClientRelay::Result result = relay.OnServerText(SubmitSk());
  ASSERT_EQ(result.outputs.size(), 2u);
  EXPECT_EQ(Parse(result.outputs[0].text)["type"], "submit_sk");
  EXPECT_EQ(Parse(result.outputs[1].text)["type"], "handshake");
  // Without a size asked for, the first one offered.
  Json::Value set =
      Only(relay.OnServerText(R"({"type":"negotiated_resolution","resoList":[)"
                              R"({"width":800,"height":600},{"width":640,"height":480}]})"),
           Output::kServer);
  EXPECT_EQ(set["width"], 800);
  EXPECT_EQ(set["height"], 600);

  // The server's connection goes: the page is told, and the client is announced again when the
  // server is back (its key was acknowledged already).
  EXPECT_EQ(Only(relay.OnServerClose(), Output::kPage)["type"], "bye");
  EXPECT_EQ(Only(relay.OnServerOpen(), Output::kServer)["type"], "handshake");
}

TEST(ClientRelayTest, ASecondPageIsRefusedWhileOneIsRelayed) {
  ClientRelay relay(ClientRelay::Settings{});
  relay.OnServerOpen();
  relay.OnServerText(SubmitSk());
  relay.OnPageOpen(1);
  ClientRelay::Result refused = relay.OnPageOpen(2);
  ASSERT_EQ(refused.outputs.size(), 1u);
  EXPECT_EQ(refused.outputs[0].target, Output::kClosePage);
  EXPECT_EQ(refused.outputs[0].page, 2);
  EXPECT_NE(relay.OnPageText(2, R"({"type":"answer","sdp":"x"})").dropped, "");
  EXPECT_TRUE(relay.OnPageClose(2).outputs.empty());
  EXPECT_EQ(relay.activePage(), 1);
}

TEST(ClientRelayTest, DropsWhatItCannotRelay) {
  struct Case {
    const char* name;
    bool fromPage;
    const char* text;
  };
  const Case cases[] = {
      {"server not JSON", false, "hello"},
      {"server array", false, "[1,2]"},
      {"server no type", false, R"({"sk":"a"})"},
      {"server key not a text", false, R"({"type":"submit_sk","sk":5})"},
      {"server empty key", false, R"({"type":"submit_sk","sk":""})"},
      {"server answer as sdp", false, R"({"type":"sdp","typevalue":"answer","sdp":"v=0"})"},
      {"server sdp not a text", false, R"({"type":"sdp","typevalue":"offer","sdp":7})"},
      {"server two candidates", false,
       R"({"type":"candidate","candidate":[{"candidate":"a"},{"candidate":"b"}]})"},
      {"server candidate not an object", false, R"({"type":"candidate","candidate":["a"]})"},
      {"server no usable size", false,
       R"({"type":"negotiated_resolution","resoList":[{"width":"800","height":600},3]})"},
      {"page not JSON", true, "{"},
      {"page answer without sdp", true, R"({"type":"answer"})"},
      {"page candidate without mid", true, R"({"type":"candidate","candidate":"c"})"},
      {"page candidate index a text", true,
       R"({"type":"candidate","candidate":"c","sdpMid":"0","sdpMLineIndex":"0"})"},
      {"page quality width a text", true, R"({"type":"quality","width":"640"})"},
      {"page quality negative", true, R"({"type":"quality","bitrate":-1})"},
  };
  for (const Case& c : cases) {
    ClientRelay relay(ClientRelay::Settings{});
    relay.OnServerOpen();
    relay.OnServerText(SubmitSk());
    relay.OnPageOpen(1);
    ClientRelay::Result result =
        c.fromPage ? relay.OnPageText(1, c.text) : relay.OnServerText(c.text);
    EXPECT_NE(result.dropped, "") << c.name;
    EXPECT_TRUE(result.outputs.empty()) << c.name;
  }

  // Before a handshake the page's session messages have nowhere to go.
  ClientRelay early(ClientRelay::Settings{});
  early.OnPageOpen(1);
  EXPECT_NE(early.OnPageText(1, R"({"type":"answer","sdp":"v=0"})").dropped, "");
  EXPECT_NE(early.OnServerText(R"({"type":"negotiated_resolution","resoList":[]})").dropped, "");
}

}  // namespace
}  // namespace outside
