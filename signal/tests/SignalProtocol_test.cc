// The JSON protocol of the real TolvaneSignalClient.dll against the stand-in agent: every sent
// message byte for byte, a whole scripted session, bad messages, the session key's submission,
// acknowledgement, re-submission and rotation. Every test runs in a machine of its own.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "common/LimitedLogSite.h"
#include "outside/agent/SignalAgent.h"
#include "signal/tests/support/SignalFiles.h"
#include "signal/tests/support/SignalHarness.h"
#include "tests/support/FileText.h"
#include "tests/support/IsolatedRun.h"
#include "tests/support/Wait.h"

namespace signal_test {
namespace {

using testing_support::InstallFolder;
using testing_support::IsolatedFolder;
using Clock = std::chrono::steady_clock;
using Args = std::vector<std::string>;

constexpr char kCreate[] =
    "{\n\t\"Device_Name\" : \"mobrelMacBookAir\",\n\t\"UserName\" : \"brelmo\",\n\t\"type\" : "
    "\"create\"\n}";
constexpr char kKey[] = "0123456789abcdef0123456789abcdef";
constexpr char kHandshake[] =
    R"({"type":"handshake","from":"client-7","to":"host-1","version":3,"bitrate":8000,"fps":60,)"
    R"("numlock":1,"capslock":0,"deviceState":2,"deviceType":4,"runLevel":1,"channel":"web",)"
    R"("endpointType":"browser","appcode":"eyJhIjoxfQ=="})";

std::string ServerIni() {
  return testing_support::ReadFileText(IsolatedFolder() + "/Server.ini");
}

// Waits for a line in Signal.log (the library's only record of some outcomes).
bool WaitForLog(const std::string& part, int timeoutMs) {
  return testing_support::WaitUntil([&] { return SignalLogText().find(part) != std::string::npos; },
                                    timeoutMs, 10);
}

std::string SubmitSkText(const std::string& key) {
  return "{\n\t\"sk\" : \"" + key + "\",\n\t\"type\" : \"submit_sk\"\n}";
}

std::vector<std::string> Texts(const outside::SignalAgent& agent) {
  std::vector<std::string> texts;
  for (const auto& frame : agent.Frames())
    texts.push_back(frame.text);
  return texts;
}

// Each test runs in a machine of its own: its body starts with ISOLATED_TEST() and then opens
// the session with the timings it needs (in the parent nothing is started).
class SignalProtocol : public ::testing::Test {
 protected:
  // Writes the timings, loads the library, starts the agent and waits for the registration.
  bool Open(int reconnectMs = 150, int ackWaitMs = 200, int fallbackMs = 800) {
    WriteTiming(reconnectMs, ackWaitMs, fallbackMs);
    if (!agent_.Start())
      return false;
    if (!harness_.Load() || !harness_.Init())
      return false;
    harness_.Register();
    return agent_.WaitForFrames(1, 5000) && agent_.Frames()[0].text == kCreate;
  }
  // The next frame after the `seen` already taken.
  std::string Next(int timeoutMs = 5000) {
    if (!agent_.WaitForFrames(seen_ + 1, timeoutMs))
      return "<none>";
    return agent_.Frames()[seen_++].text;
  }
  void Skip() { seen_ = agent_.Frames().size(); }
  size_t Seen() const { return seen_; }

  outside::SignalAgent agent_;
  SignalHarness harness_;  // goes first: its Uninit still reaches the agent

 private:
  size_t seen_ = 1;  // the registration
};

// ---- every sent message, byte for byte ----

TEST_F(SignalProtocol, EverySentMessageIsExact) {
  ISOLATED_TEST();
  ASSERT_TRUE(Open());
  SignalApi& api = harness_.Api();
  harness_.SetModes({{1920, 1080}, {1280, 720}, {800, 600}});
  agent_.SetAckOnTry(1);

  struct Step {
    const char* name;
    std::function<void()> action;
    std::vector<std::string> expected;
  };
  std::vector<Step> steps = {
      {"create on demand", [&] { api.SendCreate(); }, {kCreate}},
      {"sdp before any handshake",
       [&] { api.SendSdp("offer", "v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\n", 5); },
       {"{\n\t\"from\" : \"\",\n\t\"sdp\" : \"v=0\\r\\no=- 1 2 IN IP4 0.0.0.0\\r\\n\",\n\t\"to\" "
        ": \"\",\n\t\"type\" : \"sdp\",\n\t\"typevalue\" : \"offer\"\n}"}},
      {"candidate before any handshake",
       [&] {
         api.SendCandidate("candidate:1 1 UDP 2015363327 10.0.0.2 41061 typ host", "0", 0, 5);
       },
       {"{\n\t\"candidate\" : \n\t[\n\t\t{\n\t\t\t\"candidate\" : \"candidate:1 1 UDP 2015363327 "
        "10.0.0.2 41061 typ host\",\n\t\t\t\"sdpMLineIndex\" : 0,\n\t\t\t\"sdpMid\" : \"0\"\n\t\t}"
        "\n\t],\n\t\"from\" : \"\",\n\t\"to\" : \"\",\n\t\"type\" : \"candidate\"\n}"}},
      {"three display modes after a handshake",
       [&] { agent_.Send(kHandshake); },
       {"{\n\t\"from\" : \"host-1\",\n\t\"resoList\" : \n\t[\n\t\t{\n\t\t\t\"height\" : 1080,"
        "\n\t\t\t\"width\" : 1920\n\t\t},\n\t\t{\n\t\t\t\"height\" : 720,\n\t\t\t\"width\" : "
        "1280\n\t\t},\n\t\t{\n\t\t\t\"height\" : 600,\n\t\t\t\"width\" : "
        "800\n\t\t}\n\t],\n\t\"to\" "
        ": \"client-7\",\n\t\"type\" : \"negotiated_resolution\"\n}"}},
      {"sdp with the handshake's ids",
       [&] { api.SendSdp("offer", "v=0", 0); },
       {"{\n\t\"from\" : \"host-1\",\n\t\"sdp\" : \"v=0\",\n\t\"to\" : \"client-7\",\n\t\"type\" : "
        "\"sdp\",\n\t\"typevalue\" : \"offer\"\n}"}},
      {"candidate with the handshake's ids",
       [&] { api.SendCandidate("c", "audio1", 1, 0); },
       {"{\n\t\"candidate\" : \n\t[\n\t\t{\n\t\t\t\"candidate\" : \"c\",\n\t\t\t\"sdpMLineIndex\" "
        ": 1,\n\t\t\t\"sdpMid\" : \"audio1\"\n\t\t}\n\t],\n\t\"from\" : \"host-1\",\n\t\"to\" : "
        "\"client-7\",\n\t\"type\" : \"candidate\"\n}"}},
      {"ice_connect", [&] { api.SetIceState(0); }, {"{\n\t\"type\" : \"ice_connect\"\n}"}},
      {"PC_disconnect with a numeric reason",
       [&] { agent_.Send(R"({"type":"PC_disconnect","reason":3})"); },
       {"{\n\t\"from\" : \"host-1\",\n\t\"reason\" : 3,\n\t\"to\" : \"client-7\",\n\t\"type\" : "
        "\"PC_disconnect\"\n}"}},
      {"PC_disconnect with an object reason",
       [&] { agent_.Send(R"({"type":"PC_disconnect","reason":{"code":"idle"}})"); },
       {"{\n\t\"from\" : \"host-1\",\n\t\"reason\" : \n\t{\n\t\t\"code\" : "
        "\"idle\"\n\t},\n\t\"to\" "
        ": \"client-7\",\n\t\"type\" : \"PC_disconnect\"\n}"}},
      {"refused handshake: reply to the newcomer, no modes",
       [&] { agent_.Send(R"({"type":"handshake","from":"client-8","to":"host-2"})"); },
       {"{\n\t\"from\" : \"host-2\",\n\t\"to\" : \"client-8\",\n\t\"type\" : "
        "\"negotiated_resolution\"\n}"}},
      {"ice_close", [&] { api.SetIceState(1); }, {"{\n\t\"type\" : \"ice_close\"\n}"}},
      {"submit_sk", [&] { EXPECT_EQ(0, api.SubmitSk(kKey)); }, {SubmitSkText(kKey)}},
      {"no display modes",
       [&] {
         harness_.SetModes({});
         agent_.Send(R"({"type":"handshake","from":"c9","to":"h9"})");
       },
       {"{\n\t\"from\" : \"h9\",\n\t\"to\" : \"c9\",\n\t\"type\" : \"negotiated_resolution\"\n}"}},
  };
  for (const Step& step : steps) {
    step.action();
    for (const std::string& expected : step.expected)
      EXPECT_EQ(expected, Next()) << step.name;
  }
  // PC_disconnect without reason and without ids: a fresh control has empty ids.
  EXPECT_EQ(1, agent_.ConnectionsOpened());
}

TEST_F(SignalProtocol, PcDisconnectWithoutReasonOrIdsLeavesThemOut) {
  ISOLATED_TEST();
  ASSERT_TRUE(Open());
  harness_.Api().SetIceState(0);
  EXPECT_EQ("{\n\t\"type\" : \"ice_connect\"\n}", Next());
  agent_.Send(R"({"type":"PC_disconnect"})");
  EXPECT_EQ("{\n\t\"type\" : \"PC_disconnect\"\n}", Next());
}

// ---- one whole session ----

TEST_F(SignalProtocol, ScriptedSessionFromHandshakeToDisconnect) {
  ISOLATED_TEST();
  ASSERT_TRUE(Open(150, 200, 800));  // the library's own 800 ms window
  SignalApi& api = harness_.Api();
  harness_.SetModes({{1920, 1080}});

  agent_.Send(kHandshake);
  ASSERT_TRUE(harness_.WaitForCalls("OnResolutionGet", 1, 5000));
  auto handshake = harness_.CallsNamed("OnHttpHandshake");
  ASSERT_EQ(1u, handshake.size());
  EXPECT_EQ((Args{"3", "8000", "60", "1", "0", "2", "web", "4", "browser", "1", "eyJhIjoxfQ=="}),
            handshake[0].args);
  EXPECT_EQ(0, handshake[0].clientId);
  EXPECT_EQ(&harness_, handshake[0].user);
  auto quality = harness_.CallsNamed("OnRuntimeSetQuality");
  ASSERT_EQ(1u, quality.size());
  // The primary screen's size (this machine's display stand-in: 1920x1080) with the handshake's
  // bitrate and frame rate.
  EXPECT_EQ((Args{"1920", "1080", "8000", "60"}), quality[0].args);
  Next();  // negotiated_resolution

  // Only in state 1: the resolution; quality changes wait for a candidate.
  agent_.Send(R"({"type":"change_rate","bitrate":500})");
  agent_.Send(R"({"type":"set_resolution","width":1280,"height":720})");
  ASSERT_TRUE(harness_.WaitForCalls("OnClientResolutionSet", 1, 5000));
  EXPECT_EQ((Args{"720", "1280"}), harness_.CallsNamed("OnClientResolutionSet")[0].args);

  api.SendSdp("offer", "v=0 offer", 0);
  Next();
  agent_.Send(R"({"type":"sdp","sdp":"v=0 answer"})");
  agent_.Send(R"({"type":"sdp","sdp":"v=0 second answer"})");
  agent_.Send(R"({"type":"set_resolution","width":800,"height":600})");
  agent_.Send(R"({"type":"change_fps","fps":30})");
  agent_.Send(
      R"({"type":"candidate","candidate":"candidate:2 1 udp 1 192.0.2.1 5000 typ host","sdpMid":"0","sdpMLineIndex":0})");
  agent_.Send(R"({"type":"change_rate","bitrate":6000})");
  ASSERT_TRUE(harness_.WaitForCalls("OnChangeBitrate", 1, 5000));
  EXPECT_EQ((Args{"answer", "v=0 answer"}), harness_.CallsNamed("OnRemoteSdp").at(0).args);
  EXPECT_EQ(1u, harness_.CallsNamed("OnRemoteSdp").size());
  EXPECT_EQ(1u, harness_.CallsNamed("OnClientResolutionSet").size());
  EXPECT_TRUE(harness_.CallsNamed("OnChangeFps").empty());
  EXPECT_EQ((Args{"candidate:2 1 udp 1 192.0.2.1 5000 typ host", "0", "0"}),
            harness_.CallsNamed("OnRemoteCandidate").at(0).args);
  EXPECT_EQ((Args{"6000"}), harness_.CallsNamed("OnChangeBitrate")[0].args);

  api.SetIceState(0);
  EXPECT_EQ("{\n\t\"type\" : \"ice_connect\"\n}", Next());
  agent_.Send(R"({"type":"client_set_quality","width":1280,"height":720,"bitrate":4000,"fps":30})");
  agent_.Send(
      R"({"type":"turn_servers","data":[{"realip":"10.0.0.1","port":3478},{"realip":"10.0.0.2","port":3479}]})");
  agent_.Send(R"({"type":"SetTurnServer","turnServerList":["a:1","b:2"]})");
  agent_.Send(R"({"type":"SetTurnServer"})");
  ASSERT_TRUE(harness_.WaitForCalls("OnTurnServers", 3, 5000));
  auto turns = harness_.CallsNamed("OnTurnServers");
  EXPECT_EQ("10.0.0.1:3478;10.0.0.2:3479", turns[0].args[0]);
  EXPECT_EQ("a:1;b:2", turns[1].args[0]);
  EXPECT_EQ("", turns[2].args[0]);
  EXPECT_EQ((Args{"1280", "720", "4000", "30"}),
            harness_.CallsNamed("OnRuntimeSetQuality").at(1).args);

  // "PC_disconnect" answered within the window by the ICE report: no forced close.
  agent_.Send(R"({"type":"PC_disconnect","reason":"user"})");
  Next();
  api.SetIceState(1);
  EXPECT_EQ("{\n\t\"type\" : \"ice_close\"\n}", Next());
  ASSERT_TRUE(WaitForLog("remote side already disconnected, cancel local fallback close.", 5000));
  EXPECT_TRUE(harness_.CallsNamed("OnConnClose").empty());
  agent_.Send(R"({"type":"change_rate","bitrate":7000})");

  // A second client: no ICE report after "PC_disconnect", so the library closes it itself.
  agent_.Send(kHandshake);
  ASSERT_TRUE(harness_.WaitForCalls("OnHttpHandshake", 2, 5000));
  api.SetIceState(0);
  agent_.Send(R"({"type":"PC_disconnect"})");
  agent_.Send(R"({"type":"PC_disconnect"})");
  ASSERT_TRUE(harness_.WaitForCalls("OnConnClose", 1, 5000));
  EXPECT_NE(std::string::npos,
            SignalLogText().find("fallback timer already pending, skip duplicate schedule."));
  EXPECT_NE(std::string::npos,
            SignalLogText().find("fallback timeout reached after 800 ms, force local close."));
  EXPECT_EQ(1u, harness_.CallsNamed("OnChangeBitrate").size()) << "change_rate after ice_close";
  // After the forced close the session is idle: a change is ignored, a handshake is accepted.
  agent_.Send(kHandshake);
  ASSERT_TRUE(harness_.WaitForCalls("OnHttpHandshake", 3, 5000));
  EXPECT_EQ(1u, harness_.CallsNamed("OnConnClose").size());
  EXPECT_EQ(1, agent_.ConnectionsOpened());
}

TEST_F(SignalProtocol, FallbackCloseNeverHitsANewerClient) {
  ISOLATED_TEST();
  ASSERT_TRUE(Open(150, 200, 1500));  // room for the steps below on a loaded machine
  agent_.Send(kHandshake);
  ASSERT_TRUE(harness_.WaitForCalls("OnHttpHandshake", 1, 5000));
  harness_.Api().SetIceState(0);
  agent_.Send(R"({"type":"PC_disconnect"})");
  ASSERT_TRUE(WaitForLog("disconnect workflow started.", 5000));
  // The first client goes, a second one connects, all within the window.
  harness_.Api().SetIceState(1);
  agent_.Send(kHandshake);
  ASSERT_TRUE(harness_.WaitForCalls("OnHttpHandshake", 2, 5000));
  harness_.Api().SetIceState(0);
  ASSERT_TRUE(WaitForLog("cancel local fallback close.", 5000));
  EXPECT_TRUE(harness_.CallsNamed("OnConnClose").empty());
  // The newer client is still active: its quality messages go through.
  agent_.Send(R"({"type":"change_fps","fps":25})");
  ASSERT_TRUE(harness_.WaitForCalls("OnChangeFps", 1, 5000));
}

TEST_F(SignalProtocol, RefusedHandshakeKeepsTheActiveSession) {
  ISOLATED_TEST();
  ASSERT_TRUE(Open());
  agent_.Send(kHandshake);
  ASSERT_TRUE(harness_.WaitForCalls("OnResolutionGet", 1, 5000));
  Next();
  harness_.Api().SetIceState(0);
  Next();
  agent_.Send(R"({"type":"handshake","from":"intruder","to":"host-x","bitrate":1})");
  EXPECT_EQ(
      "{\n\t\"from\" : \"host-x\",\n\t\"to\" : \"intruder\",\n\t\"type\" : "
      "\"negotiated_resolution\"\n}",
      Next());
  EXPECT_EQ(1u, harness_.CallsNamed("OnHttpHandshake").size());
  EXPECT_EQ(1u, harness_.CallsNamed("OnResolutionGet").size());
  EXPECT_EQ(1u, harness_.CallsNamed("OnRuntimeSetQuality").size());
  // The active session's ids still address the server's messages.
  harness_.Api().SendSdp("offer", "x", 0);
  EXPECT_NE(std::string::npos, Next().find("\"to\" : \"client-7\""));
}

TEST_F(SignalProtocol, QualityMessagesFollowTheIceState) {
  ISOLATED_TEST();
  ASSERT_TRUE(Open());
  agent_.Send(kHandshake);
  ASSERT_TRUE(harness_.WaitForCalls("OnHttpHandshake", 1, 5000));
  Next();
  const char kQuality[] = R"({"type":"client_set_quality","width":1,"height":1,"bitrate":1})";
  agent_.Send(kQuality);  // state 1: ignored
  agent_.Send(R"({"type":"set_resolution","width":2,"height":2})");
  ASSERT_TRUE(harness_.WaitForCalls("OnClientResolutionSet", 1, 5000));  // both handled
  harness_.Api().SetIceState(0);  // connected without any remote candidate: state 4
  Next();
  agent_.Send(R"({"type":"change_rate","bitrate":100})");
  ASSERT_TRUE(harness_.WaitForCalls("OnChangeBitrate", 1, 5000));
  harness_.Api().SetIceState(2);  // cleared: nothing is sent, the state is back to 0
  agent_.Send(R"({"type":"change_rate","bitrate":200})");
  agent_.Send(R"({"type":"change_fps","fps":24})");
  agent_.Send(kQuality);
  // No client is active: "PC_disconnect" is not answered and arms nothing.
  agent_.Send(R"({"type":"PC_disconnect","reason":1})");
  ASSERT_TRUE(WaitForLog("] [pc_disconnect] no active client, ignore command.\n", 5000));
  harness_.Api().SendCreate();
  EXPECT_EQ(kCreate, Next()) << "SetIceState 2 or PC_disconnect sent something";
  agent_.Send(R"({"type":"candidate","candidate":"c","sdpMid":"0"})");  // state 3 again
  agent_.Send(R"({"type":"change_fps","fps":25})");
  ASSERT_TRUE(harness_.WaitForCalls("OnChangeFps", 1, 5000));
  EXPECT_EQ((Args{"25"}), harness_.CallsNamed("OnChangeFps")[0].args);
  EXPECT_EQ(1u, harness_.CallsNamed("OnChangeBitrate").size());
  EXPECT_EQ(1u, harness_.CallsNamed("OnRuntimeSetQuality").size()) << "only the handshake's";
  EXPECT_EQ(std::string::npos, SignalLogText().find("disconnect workflow started."));
  EXPECT_EQ(-1, harness_.Api().SetIceState(7));
}

TEST_F(SignalProtocol, MissingCallbacksAreNeverCalled) {
  ISOLATED_TEST();
  ASSERT_TRUE(Open());
  // Only the handshake and the candidate are registered.
  SignalCallbacks partial{};
  partial.OnHttpHandshake = harness_.Table().OnHttpHandshake;
  partial.OnRemoteCandidate = harness_.Table().OnRemoteCandidate;
  harness_.Api().SetCallbacks(&partial, &harness_);
  harness_.Api().SetCallbacks(nullptr, nullptr);  // ignored: the partial table stays

  agent_.Send(kHandshake);
  // No resolution callback: the reply carries no modes; no quality callback: none applied.
  EXPECT_EQ(
      "{\n\t\"from\" : \"host-1\",\n\t\"to\" : \"client-7\",\n\t\"type\" : "
      "\"negotiated_resolution\"\n}",
      Next());
  agent_.Send(R"({"type":"sdp","sdp":"first"})");       // dropped: no OnRemoteSdp
  agent_.Send(R"({"type":"turn_servers","data":[]})");  // nobody to tell
  harness_.Api().SetIceState(0);
  Next();
  agent_.Send(R"({"type":"PC_signOut"})");
  std::string rotated = Next();
  EXPECT_NE(std::string::npos, rotated.find("submit_sk"));
  ASSERT_TRUE(WaitForLog("fallback_close skipped: OnConnClose callback is not registered.", 5000));
  EXPECT_NE(std::string::npos,
            SignalLogText().find("sdp dropped: OnRemoteSdp callback is not registered."));

  // With the whole table the dropped answer was not counted: the next one goes through.
  harness_.Register();
  agent_.Send(R"({"type":"change_rate","bitrate":1})");  // the sign-out reset the state
  agent_.Send(R"({"type":"sdp","sdp":"second"})");
  ASSERT_TRUE(harness_.WaitForCalls("OnRemoteSdp", 1, 5000));
  EXPECT_EQ((Args{"answer", "second"}), harness_.CallsNamed("OnRemoteSdp")[0].args);
  EXPECT_TRUE(harness_.CallsNamed("OnChangeBitrate").empty());
  EXPECT_TRUE(harness_.CallsNamed("OnResolutionGet").empty());
  EXPECT_TRUE(harness_.CallsNamed("OnRuntimeSetQuality").empty());
  EXPECT_TRUE(harness_.CallsNamed("OnConnClose").empty());
}

// ---- bad messages ----

TEST_F(SignalProtocol, MalformedAndWrongTypedMessagesAreDroppedAndTheConnectionStays) {
  ISOLATED_TEST();
  ASSERT_TRUE(Open());
  agent_.Send(kHandshake);
  ASSERT_TRUE(harness_.WaitForCalls("OnHttpHandshake", 1, 5000));

  struct Bad {
    const char* text;
    const char* logged;
  } bad[] = {
      {"hello", "Invalid JSON start character: h"},
      {"[1,2]", "Invalid JSON start character: ["},
      {"\"just a string\"", "Invalid JSON root (type=other, raw='\"just a string\"')"},
      {"{\"type\":", "parse error"},
      {"{\"type\":7}", "Missing or invalid 'type' field"},
      {"{\"sdp\":\"x\"}", "Missing or invalid 'type' field"},
      {"\xC3\xA9", "Invalid message empty."},
      {"{", "Invalid message length: 1"},
      {R"({"type":"sdp","sdp":12})", "sdp dropped: member 'sdp'"},
      {R"({"type":"sdp"})", "sdp dropped: member 'sdp'"},
      {R"({"type":"candidate","candidate":"c","sdpMid":0})", "candidate dropped: member 'sdpMid'"},
      {R"({"type":"candidate","candidate":"c","sdpMid":"0","sdpMLineIndex":"1"})",
       "candidate dropped: member 'sdpMLineIndex'"},
      {R"({"type":"set_resolution","width":"1280","height":720})",
       "set_resolution dropped: member 'width'"},
      {R"({"type":"handshake","from":"x","to":"y","bitrate":[1]})",
       "handshake dropped: member 'bitrate'"},
      {R"({"type":"handshake","from":{"a":1},"to":"y"})", "handshake dropped: member 'from'"},
      {R"({"type":"turn_servers","data":[{"realip":"a","port":1},7]})",
       "turn_servers dropped: entry 1"},
      {R"({"type":"turn_servers","data":{"realip":"a"}})", "Invalid turn_servers message format"},
      {R"({"type":"turn_servers","data":[{"realip":"a","port":"1"}]})",
       "turn_servers dropped: entry 0"},
      {R"({"type":"SetTurnServer","turnServerList":["a:1",[2]]})",
       "SetTurnServer dropped: entry 1"},
      {R"({"type":"set_resolution","width":3000000000,"height":1})",
       "set_resolution dropped: member 'width'"},
  };
  for (const Bad& b : bad)
    agent_.Send(b.text);
  // The real answer still gets through after a numeric one, and the ids are unchanged.
  agent_.Send(R"({"type":"set_resolution","width":1024,"height":768})");
  agent_.Send(R"({"type":"sdp","sdp":"v=0 real"})");
  ASSERT_TRUE(harness_.WaitForCalls("OnRemoteSdp", 1, 5000));
  EXPECT_EQ((Args{"answer", "v=0 real"}), harness_.CallsNamed("OnRemoteSdp")[0].args);
  EXPECT_EQ((Args{"768", "1024"}), harness_.CallsNamed("OnClientResolutionSet").at(0).args);
  EXPECT_EQ(1u, harness_.CallsNamed("OnClientResolutionSet").size());
  EXPECT_EQ(1u, harness_.CallsNamed("OnHttpHandshake").size());
  EXPECT_TRUE(harness_.CallsNamed("OnTurnServers").empty());
  EXPECT_TRUE(harness_.CallsNamed("OnRemoteCandidate").empty());
  EXPECT_EQ(1, agent_.ConnectionsOpened());
  harness_.Api().SendSdp("offer", "o", 0);
  std::string log = SignalLogText();
  for (const Bad& b : bad)
    EXPECT_NE(std::string::npos, log.find(b.logged)) << b.logged;
}

// A member longer than its limit drops its message with one line, before anything is handed on;
// a message longer than the connection takes (a 30 MB candidate) is refused from its frame
// header, the connection is dialled again and works; a storm of oversized members leaves at most
// a burst of lines.
TEST_F(SignalProtocol, OversizedMessagesAndMembersAreRefused) {
  ISOLATED_TEST();
  ASSERT_TRUE(Open());
  agent_.Send(kHandshake);
  ASSERT_TRUE(harness_.WaitForCalls("OnHttpHandshake", 1, 5000));

  auto text = [](size_t n) { return std::string(n, 'a'); };
  auto list = [](size_t n, const std::string& entry) {
    std::string out;
    for (size_t i = 0; i < n; ++i)
      out += (i ? "," : "") + entry;
    return out;
  };
  struct Oversized {
    std::string message;
    const char* logged;
  } cases[] = {
      {R"({"type":"candidate","sdpMid":"0","candidate":")" + text(1025) + "\"}",
       "candidate dropped: member 'candidate' is too long."},
      {R"({"type":"candidate","candidate":"c","sdpMid":")" + text(65) + "\"}",
       "candidate dropped: member 'sdpMid' is too long."},
      {R"({"type":"sdp","sdp":")" + text(256 * 1024 + 1) + "\"}",
       "sdp dropped: member 'sdp' is too long."},
      {R"({"type":"handshake","to":"h","from":")" + text(257) + "\"}",
       "handshake dropped: member 'from' is too long."},
      {R"({"type":"handshake","to":"h","from":"c","appcode":")" + text(257) + "\"}",
       "handshake dropped: member 'appcode' is too long."},
      {R"({"type":"turn_servers","data":[{"port":1,"realip":")" + text(257) + "\"}]}",
       "turn_servers dropped: entry 0 is too long."},
      {R"({"type":"SetTurnServer","turnServerList":["a:1",")" + text(513) + "\"]}",
       "SetTurnServer dropped: entry 1 is too long."},
      {R"({"type":"PC_disconnect","reason":")" + text(300) + "\"}",
       "PC_disconnect dropped: member 'reason' is too long."},
      {R"({"type":"PC_disconnect","reason":[)" + list(200, "1") + "]}",
       "PC_disconnect dropped: member 'reason' is too long."},
      {R"({"type":"submit_sk_ack","sk":")" + text(300) + "\"}",
       "submit_sk acknowledgement dropped: member 'sk' is too long."},
      {R"({"type":")" + text(65) + "\"}", "message dropped: 'type' longer than 64 bytes."},
  };
  for (const Oversized& c : cases)
    agent_.Send(c.message);
  // Messages are handled in order: once this one is handed on, every one above was.
  agent_.Send(R"({"type":"candidate","candidate":"after","sdpMid":"0","sdpMLineIndex":0})");
  ASSERT_TRUE(harness_.WaitForCalls("OnRemoteCandidate", 1, 5000));
  std::string log = SignalLogText();
  for (const Oversized& c : cases)
    EXPECT_NE(std::string::npos, log.find(c.logged)) << c.logged;
  EXPECT_EQ(1u, harness_.CallsNamed("OnHttpHandshake").size());
  EXPECT_TRUE(harness_.CallsNamed("OnRemoteSdp").empty());
  EXPECT_TRUE(harness_.CallsNamed("OnTurnServers").empty());
  EXPECT_EQ((Args{"after", "0", "0"}), harness_.CallsNamed("OnRemoteCandidate").at(0).args);
  EXPECT_EQ(1, agent_.ConnectionsOpened());

  // 30 MB: refused by the connection, which is dialled again and registers anew.
  Skip();
  agent_.Send(R"({"type":"candidate","sdpMid":"0","candidate":")" + text(30 << 20) + "\"}");
  ASSERT_EQ(kCreate, Next());
  ASSERT_TRUE(WaitForLog("message from the agent refused: longer than 331776 bytes", 5000));
  EXPECT_EQ(2, agent_.ConnectionsOpened());
  agent_.Send(R"({"type":"candidate","candidate":"again","sdpMid":"0"})");
  ASSERT_TRUE(harness_.WaitForCalls("OnRemoteCandidate", 2, 5000));
  EXPECT_EQ("again", harness_.CallsNamed("OnRemoteCandidate").at(1).args[0]);

  // A storm: 2,000 oversized candidates leave at most a burst of lines of their kind.
  const std::string oversized =
      R"({"type":"candidate","sdpMid":"0","candidate":")" + text(2000) + "\"}";
  for (int i = 0; i < 2000; ++i)
    agent_.Send(oversized);
  agent_.Send(R"({"type":"candidate","candidate":"last","sdpMid":"0"})");
  ASSERT_TRUE(harness_.WaitForCalls("OnRemoteCandidate", 3, 20000));
  log = SignalLogText();
  size_t lines = 0;
  for (size_t at = log.find("member 'candidate' is too long."); at != std::string::npos;
       at = log.find("member 'candidate' is too long.", at + 1))
    ++lines;
  EXPECT_GE(lines, 1u);
  // One window of the throttle, or two when the storm straddles them.
  EXPECT_LE(lines, 2 * common::LimitedLogSite::kBurst) << "oversized candidates fill the log";
}

// A TURN list of any length reaches the server whole, which decides how many it keeps; the log
// line of it is cut to the log's longest text. Each entry has the longest "realip" taken, and the
// whole message (25,412 bytes) is still far within the bound on a message from the agent.
TEST_F(SignalProtocol, ALongTurnListIsHandedOnWholeAndItsLogLineCut) {
  ISOLATED_TEST();
  ASSERT_TRUE(Open());
  std::string data;
  std::string expected;
  for (int i = 0; i < 90; ++i) {
    char head[8];
    std::snprintf(head, sizeof head, "h%02d.", i);
    const std::string realip = head + std::string(256 - 4, 'a');
    const std::string port = std::to_string(3478 + i);
    data += std::string(i ? "," : "") + R"({"realip":")" + realip + R"(","port":)" + port + "}";
    expected += (i ? ";" : "") + realip + ":" + port;
  }
  agent_.Send(R"({"type":"turn_servers","data":[)" + data + "]}");
  ASSERT_TRUE(harness_.WaitForCalls("OnTurnServers", 1, 5000));
  const std::string handed = harness_.CallsNamed("OnTurnServers").at(0).args.at(0);
  EXPECT_EQ(expected.size(), handed.size());
  EXPECT_TRUE(handed == expected) << "the list handed on differs from the one sent";

  // The launcher's form of the list is handed on whole as well.
  std::string texts;
  for (int i = 0; i < 90; ++i)
    texts += (i ? ",\"" : "\"") + std::string("h") + std::to_string(i) + ".example:3478\"";
  agent_.Send(R"({"type":"SetTurnServer","turnServerList":[)" + texts + "]}");
  ASSERT_TRUE(harness_.WaitForCalls("OnTurnServers", 2, 5000));
  const std::string joined = harness_.CallsNamed("OnTurnServers").at(1).args.at(0);
  EXPECT_EQ(90, std::count(joined.begin(), joined.end(), ';') + 1) << joined.substr(0, 200);
  EXPECT_EQ("h89.example:3478", joined.substr(joined.rfind(';') + 1));

  // The line is "[time] text\n", its text the first 1,023 characters and no more.
  const std::string prefix = "Received TURN servers from WS: ";
  const std::string log = SignalLogText();
  const size_t at = log.find("] " + prefix);
  ASSERT_NE(std::string::npos, at) << log;
  const size_t end = log.find('\n', at);
  ASSERT_NE(std::string::npos, end);
  EXPECT_EQ((prefix + expected).substr(0, 1023), log.substr(at + 2, end - at - 2));
}

// Members the JSON reader can convert are taken as it converts them: numbers and true/false
// read as texts, true/false and fractions read as integers.
TEST_F(SignalProtocol, MembersAreConvertedAsTheJsonReaderConvertsThem) {
  ISOLATED_TEST();
  ASSERT_TRUE(Open());
  agent_.Send(
      R"({"type":"handshake","from":7,"to":"h","version":2.9,"bitrate":true,"fps":30,)"
      R"("numlock":false,"channel":5,"endpointType":false,"appcode":null,"runLevel":-1.5})");
  EXPECT_EQ(
      "{\n\t\"from\" : \"h\",\n\t\"to\" : \"7\",\n\t\"type\" : "
      "\"negotiated_resolution\"\n}",
      Next());
  auto handshake = harness_.CallsNamed("OnHttpHandshake");
  ASSERT_EQ(1u, handshake.size());
  EXPECT_EQ((Args{"2", "1", "30", "0", "0", "0", "5", "0", "false", "-1", ""}), handshake[0].args);
  agent_.Send(R"({"type":"SetTurnServer","turnServerList":["a:1",2,null,true]})");
  agent_.Send(R"({"type":"turn_servers","data":[{"realip":1,"port":3478.0},{"port":false}]})");
  ASSERT_TRUE(harness_.WaitForCalls("OnTurnServers", 2, 5000));
  EXPECT_EQ("a:1;2;;true", harness_.CallsNamed("OnTurnServers")[0].args[0]);
  EXPECT_EQ("1:3478;:0", harness_.CallsNamed("OnTurnServers")[1].args[0]);
}

// Every handshake while no client is connected starts the session afresh: the next answer is
// taken again, and the handshake's quality is applied only when the server accepted it and it
// names a bitrate or a frame rate.
TEST_F(SignalProtocol, EveryHandshakeBeforeConnectStartsAfresh) {
  ISOLATED_TEST();
  ASSERT_TRUE(Open());
  struct Case {
    int result;
    int bitrate;
    int fps;
    bool quality;
  } cases[] = {
      {0, 8000, 60, true}, {-1, 8000, 60, false}, {0, 0, 0, false},
      {0, 0, 30, true},    {1, 500, 0, true},
  };
  size_t qualities = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    harness_.SetHandshakeResult(c.result);
    agent_.Send(R"({"type":"handshake","from":"c","to":"h","bitrate":)" +
                std::to_string(c.bitrate) + R"(,"fps":)" + std::to_string(c.fps) + "}");
    agent_.Send(R"({"type":"sdp","sdp":"answer )" + std::to_string(i) + "\"}");
    ASSERT_TRUE(harness_.WaitForCalls("OnRemoteSdp", i + 1, 5000)) << "case " << i;
    EXPECT_EQ("answer " + std::to_string(i), harness_.CallsNamed("OnRemoteSdp")[i].args[1]);
    auto quality = harness_.CallsNamed("OnRuntimeSetQuality");
    if (c.quality) {
      ASSERT_EQ(++qualities, quality.size()) << "case " << i;
      EXPECT_EQ((Args{"1920", "1080", std::to_string(c.bitrate), std::to_string(c.fps)}),
                quality.back().args);
    }
    EXPECT_EQ(qualities, quality.size()) << "case " << i;
  }
  std::string log = SignalLogText();
  EXPECT_NE(
      std::string::npos,
      log.find("] RecvHandshake applied quality from handshake: bitrate=8000 fps=60 ret=0\n"));
  EXPECT_NE(std::string::npos,
            log.find("] RecvHandshake: state=2 not Init, resetting for retry.\n"));
  EXPECT_EQ(std::string::npos, log.find("state=0 not Init"));
}

TEST_F(SignalProtocol, RawNonAsciiBytesAreRemovedEscapesKept) {
  ISOLATED_TEST();
  ASSERT_TRUE(Open());
  agent_.Send("{\"type\":\"handshake\",\"appcode\":\"caf\xC3\xA9-\\u00e9\",\"from\":\"f\"}");
  ASSERT_TRUE(harness_.WaitForCalls("OnHttpHandshake", 1, 5000));
  EXPECT_EQ("caf-\xC3\xA9", harness_.CallsNamed("OnHttpHandshake")[0].args[10]);
}

// ---- session key ----

struct AckCase {
  int ackOnTry;
  int expectedResult;
  size_t expectedSends;
};

class SignalKeyAck : public SignalProtocol, public ::testing::WithParamInterface<AckCase> {};

TEST_P(SignalKeyAck, SubmissionWaitsForTheAcknowledgement) {
  ISOLATED_TEST();
  const AckCase& c = GetParam();
  ASSERT_TRUE(Open(150, 150, 800));
  std::ofstream(IsolatedFolder() + "/Server.ini") << "[config]\r\nretryTimes=1\r\n";
  agent_.SetAckOnTry(c.ackOnTry);
  EXPECT_EQ(-1, harness_.Api().SubmitSk(""));
  EXPECT_EQ(-1, harness_.Api().SubmitSk(nullptr));
  EXPECT_EQ(c.expectedResult, harness_.Api().SubmitSk(kKey));
  std::vector<std::string> all = Texts(agent_);
  std::vector<std::string> sent(all.begin() + 1, all.end());
  // The acknowledgement is not a frame the agent receives; only the submissions are.
  EXPECT_EQ(std::vector<std::string>(c.expectedSends, SubmitSkText(kKey)), sent);
  std::string ini = ServerIni();
  if (c.expectedResult == 0) {
    EXPECT_NE(std::string::npos, ini.find("retryTimes=4")) << ini;
  } else {
    EXPECT_NE(std::string::npos, ini.find("retryTimes=1")) << ini;
  }
  std::string log = SignalLogText();
  EXPECT_EQ(std::string::npos, log.find(kKey)) << "a whole key in the log";
  if (c.expectedSends > 1) {
    EXPECT_NE(std::string::npos, log.find("resending sk 01234567"));
  }
}

INSTANTIATE_TEST_SUITE_P(Tries,
                         SignalKeyAck,
                         ::testing::Values(AckCase{1, 0, 1}, AckCase{3, 0, 3}, AckCase{0, 1, 5}),
                         [](const ::testing::TestParamInfo<AckCase>& info) {
                           return info.param.ackOnTry == 0
                                      ? std::string("NoTry")
                                      : "Try" + std::to_string(info.param.ackOnTry);
                         });

TEST_F(SignalProtocol, UnwritableServerIniIsLoggedAndTheKeyStillCounts) {
  ISOLATED_TEST();
  ASSERT_TRUE(Open());
  std::filesystem::create_directory(IsolatedFolder() + "/Server.ini");  // cannot be written
  agent_.SetAckOnTry(1);
  EXPECT_EQ(0, harness_.Api().SubmitSk(kKey));
  EXPECT_NE(std::string::npos, SignalLogText().find("[submit_sk] cannot write retryTimes to "));
}

TEST_F(SignalProtocol, PendingKeyIsSubmittedAgainAfterTheAgentRestarts) {
  ISOLATED_TEST();
  WriteTiming(150, 100, 800);
  SignalHarness harness;
  ASSERT_TRUE(harness.Load());
  {
    outside::SignalAgent silent;  // never acknowledges
    ASSERT_TRUE(silent.Start());
    ASSERT_NE(nullptr, harness.Init());
    harness.Register();
    ASSERT_TRUE(silent.WaitForFrames(1, 5000));
    EXPECT_EQ(1, harness.Api().SubmitSk(kKey));
    EXPECT_EQ(6u, silent.Frames().size());
  }
  EXPECT_EQ("", ServerIni());
  outside::SignalAgent agent;
  agent.SetAckOnTry(1, outside::SignalAgent::AckStyle::kSubmitSkAck);
  ASSERT_TRUE(agent.Start());
  ASSERT_TRUE(agent.WaitForFrames(2, 5000));
  EXPECT_EQ((std::vector<std::string>{kCreate, SubmitSkText(kKey)}), Texts(agent));
  ASSERT_TRUE(WaitForLog("====>CLIENT HAS RECVED SK======", 5000));
  EXPECT_TRUE(WaitForLog("[submit_sk] retry pending sync after reconnect for 01234567", 100));
  // The re-submission writes the counter once the agent has the key.
  EXPECT_TRUE(testing_support::WaitUntil(
      [] { return ServerIni().find("retryTimes=4") != std::string::npos; }, 1000, 10))
      << ServerIni();
  // Acknowledged: the next reconnection sends only the registration.
  agent.CloseConnections();
  ASSERT_TRUE(agent.WaitForFrames(3, 5000));
  EXPECT_EQ(kCreate, agent.Frames()[2].text);
}

TEST_F(SignalProtocol, SignOutClosesTheClientAndRotatesTheKey) {
  ISOLATED_TEST();
  ASSERT_TRUE(Open(150, 150, 800));
  agent_.SetAckOnTry(1);
  EXPECT_EQ(0, harness_.Api().SubmitSk(kKey));
  std::remove((IsolatedFolder() + "/Server.ini").c_str());
  Skip();
  agent_.Send(kHandshake);
  ASSERT_NE(std::string::npos, Next().find("negotiated_resolution"));
  harness_.Api().SetIceState(0);
  EXPECT_EQ("{\n\t\"type\" : \"ice_connect\"\n}", Next());

  agent_.SetAckOnTry(0);
  agent_.Send(R"({"type":"PC_signOut"})");
  ASSERT_TRUE(harness_.WaitForCalls("OnConnClose", 1, 5000));
  std::string rotated = Next();
  std::smatch match;
  ASSERT_TRUE(std::regex_match(rotated, match,
                               std::regex("\\{\n\t\"sk\" : \"([0-9a-f]{32})\",\n\t\"type\" : "
                                          "\"submit_sk\"\n\\}")))
      << rotated;
  std::string newKey = match[1];
  EXPECT_NE(kKey, newKey);
  // The session is closed: quality messages are ignored until the next client.
  agent_.Send(R"({"type":"change_rate","bitrate":1})");
  // The agent acknowledges the new key: the pending state ends without touching retryTimes.
  agent_.Send(R"({"type":"submit_sk_ack","sk":")" + newKey + "\"}");
  ASSERT_TRUE(WaitForLog("0-submit_sk ack received.", 5000));
  EXPECT_TRUE(harness_.CallsNamed("OnChangeBitrate").empty());
  EXPECT_EQ("", ServerIni());
  EXPECT_NE(std::string::npos,
            SignalLogText().find("session key rotated locally and queued for deferred sync: " +
                                 newKey.substr(0, 8)));
  EXPECT_EQ(std::string::npos, SignalLogText().find(newKey));
}

TEST_F(SignalProtocol, SubmissionOfAReplacedKeyStopsAtOnce) {
  ISOLATED_TEST();
  ASSERT_TRUE(Open(150, 300, 800));
  auto submission = std::async(std::launch::async, [&] { return harness_.Api().SubmitSk(kKey); });
  EXPECT_EQ(SubmitSkText(kKey), Next());
  Clock::time_point start = Clock::now();
  agent_.Send(R"({"type":"PC_signOut"})");
  EXPECT_EQ(1, submission.get());
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1200)) << "kept waiting";
  std::string rotated = Next();
  EXPECT_EQ(std::string::npos, rotated.find(kKey));
  // Nothing more of the old key follows.
  agent_.Send(R"({"type":"submit_sk_ack","sk":"nothing"})");
  harness_.Api().SetIceState(2);
  harness_.Api().SendCreate();
  EXPECT_EQ(kCreate, Next());
  EXPECT_TRUE(harness_.CallsNamed("OnConnClose").empty()) << "no client was active";
}

TEST_F(SignalProtocol, AcknowledgementOfAnotherKeyIsIgnored) {
  ISOLATED_TEST();
  ASSERT_TRUE(Open(150, 300, 800));
  auto submission = std::async(std::launch::async, [&] { return harness_.Api().SubmitSk(kKey); });
  EXPECT_EQ(SubmitSkText(kKey), Next());
  agent_.Send(R"({"type":"submit_sk","status":"ok","sk":"ffffffffffffffffffffffffffffffff"})");
  agent_.Send(R"({"type":"submit_sk","status":"no","sk":")" + std::string(kKey) + "\"}");
  EXPECT_EQ(SubmitSkText(kKey), Next());  // the second try: still waiting
  agent_.Send(R"({"type":"submit_sk","status":"ok","sk":")" + std::string(kKey) + "\"}");
  EXPECT_EQ(0, submission.get());
}

// ---- Uninit while the WebSocket thread is busy ----

TEST_F(SignalProtocol, UninitWaitsForACallbackInProgress) {
  ISOLATED_TEST();
  ASSERT_TRUE(Open());
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool once = false;
  harness_.SetHook([&](const SignalHarness::Call& call) {
    if (call.name != "OnTurnServers" || once)
      return;
    once = true;
    entered.set_value();
    released.wait();
  });
  agent_.Send(R"({"type":"SetTurnServer","turnServerList":["a:1"]})");
  entered.get_future().wait();
  std::atomic<bool> done{false};
  std::thread uninit([&] {
    harness_.Uninit();
    done = true;
  });
  EXPECT_FALSE(done.load()) << "Uninit returned while the callback still ran";
  release.set_value();
  uninit.join();
  EXPECT_EQ(-1, harness_.Api().IsReady());
  // The connection stays; a new control takes it over.
  ASSERT_NE(nullptr, harness_.Init());
  harness_.Register();
  agent_.Send(R"({"type":"SetTurnServer","turnServerList":["c:3"]})");
  ASSERT_TRUE(harness_.WaitForCalls("OnTurnServers", 2, 5000));
  EXPECT_EQ("c:3", harness_.CallsNamed("OnTurnServers")[1].args[0]);
  EXPECT_EQ(1, agent_.ConnectionsOpened());
}

TEST_F(SignalProtocol, UninitFromInsideACallback) {
  ISOLATED_TEST();
  ASSERT_TRUE(Open());
  harness_.SetHook([&](const SignalHarness::Call& call) {
    if (call.name == "OnHttpHandshake")
      harness_.Uninit();
  });
  agent_.Send(kHandshake);
  ASSERT_TRUE(harness_.WaitForCalls("OnHttpHandshake", 1, 5000));
  // The rest of the handshake still ran on the control it started with.
  ASSERT_TRUE(harness_.WaitForCalls("OnResolutionGet", 1, 5000));
  harness_.SetHook(nullptr);
  // The connection stays; the next control takes it over.
  ASSERT_NE(nullptr, harness_.Init());
  harness_.Register();
  agent_.Send(kHandshake);
  ASSERT_TRUE(harness_.WaitForCalls("OnHttpHandshake", 2, 5000));
  EXPECT_EQ(1, agent_.ConnectionsOpened());
}

}  // namespace
}  // namespace signal_test
