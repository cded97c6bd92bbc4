// The JSON protocol of the real TolvaneSignalClient.dll against the stand-in agent: every sent
// message byte for byte, a whole scripted session, bad messages, the session key's submission,
// acknowledgement, re-submission and rotation. Every test runs in a machine of its own.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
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

// Loads the library, starts the agent and waits for the registration.
class Session {
 public:
  explicit Session(int reconnectMs = 150, int ackWaitMs = 200, int fallbackMs = 800) {
    WriteTiming(reconnectMs, ackWaitMs, fallbackMs);
  }
  bool Open() {
    if (!agent.Start())
      return false;
    if (!harness.Load() || !harness.Init())
      return false;
    harness.Register();
    return agent.WaitForFrames(1, 5000) && agent.Frames()[0].text == kCreate;
  }
  // The next frame after the `seen` already taken.
  std::string Next(int timeoutMs = 5000) {
    if (!agent.WaitForFrames(seen_ + 1, timeoutMs))
      return "<none>";
    return agent.Frames()[seen_++].text;
  }
  void Skip() { seen_ = agent.Frames().size(); }
  size_t Seen() const { return seen_; }

  outside::SignalAgent agent;
  SignalHarness harness;

 private:
  size_t seen_ = 1;  // the registration
};

// ---- every sent message, byte for byte ----

TEST(SignalProtocol, EverySentMessageIsExact) {
  ISOLATED_TEST();
  Session s;
  ASSERT_TRUE(s.Open());
  SignalApi& api = s.harness.Api();
  s.harness.SetModes({{1920, 1080}, {1280, 720}, {800, 600}});
  s.agent.SetAckOnTry(1);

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
       [&] { s.agent.Send(kHandshake); },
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
       [&] { s.agent.Send(R"({"type":"PC_disconnect","reason":3})"); },
       {"{\n\t\"from\" : \"host-1\",\n\t\"reason\" : 3,\n\t\"to\" : \"client-7\",\n\t\"type\" : "
        "\"PC_disconnect\"\n}"}},
      {"PC_disconnect with an object reason",
       [&] { s.agent.Send(R"({"type":"PC_disconnect","reason":{"code":"idle"}})"); },
       {"{\n\t\"from\" : \"host-1\",\n\t\"reason\" : \n\t{\n\t\t\"code\" : "
        "\"idle\"\n\t},\n\t\"to\" "
        ": \"client-7\",\n\t\"type\" : \"PC_disconnect\"\n}"}},
      {"refused handshake: reply to the newcomer, no modes",
       [&] { s.agent.Send(R"({"type":"handshake","from":"client-8","to":"host-2"})"); },
       {"{\n\t\"from\" : \"host-2\",\n\t\"to\" : \"client-8\",\n\t\"type\" : "
        "\"negotiated_resolution\"\n}"}},
      {"ice_close", [&] { api.SetIceState(1); }, {"{\n\t\"type\" : \"ice_close\"\n}"}},
      {"submit_sk", [&] { EXPECT_EQ(0, api.SubmitSk(kKey)); }, {SubmitSkText(kKey)}},
      {"no display modes",
       [&] {
         s.harness.SetModes({});
         s.agent.Send(R"({"type":"handshake","from":"c9","to":"h9"})");
       },
       {"{\n\t\"from\" : \"h9\",\n\t\"to\" : \"c9\",\n\t\"type\" : \"negotiated_resolution\"\n}"}},
  };
  for (const Step& step : steps) {
    step.action();
    for (const std::string& expected : step.expected)
      EXPECT_EQ(expected, s.Next()) << step.name;
  }
  // PC_disconnect without reason and without ids: a fresh control has empty ids.
  EXPECT_EQ(1, s.agent.ConnectionsOpened());
}

TEST(SignalProtocol, PcDisconnectWithoutReasonOrIdsLeavesThemOut) {
  ISOLATED_TEST();
  Session s;
  ASSERT_TRUE(s.Open());
  s.harness.Api().SetIceState(0);
  EXPECT_EQ("{\n\t\"type\" : \"ice_connect\"\n}", s.Next());
  s.agent.Send(R"({"type":"PC_disconnect"})");
  EXPECT_EQ("{\n\t\"type\" : \"PC_disconnect\"\n}", s.Next());
}

// ---- one whole session ----

TEST(SignalProtocol, ScriptedSessionFromHandshakeToDisconnect) {
  ISOLATED_TEST();
  Session s(150, 200, 800);  // the library's own 800 ms window
  ASSERT_TRUE(s.Open());
  SignalHarness& h = s.harness;
  SignalApi& api = h.Api();
  h.SetModes({{1920, 1080}});

  s.agent.Send(kHandshake);
  ASSERT_TRUE(h.WaitForCalls("OnResolutionGet", 1, 5000));
  auto handshake = h.CallsNamed("OnHttpHandshake");
  ASSERT_EQ(1u, handshake.size());
  EXPECT_EQ((Args{"3", "8000", "60", "1", "0", "2", "web", "4", "browser", "1", "eyJhIjoxfQ=="}),
            handshake[0].args);
  EXPECT_EQ(0, handshake[0].clientId);
  EXPECT_EQ(&h, handshake[0].user);
  auto quality = h.CallsNamed("OnRuntimeSetQuality");
  ASSERT_EQ(1u, quality.size());
  // The primary screen's size (this machine's display stand-in: 1920x1080) with the handshake's
  // bitrate and frame rate.
  EXPECT_EQ((Args{"1920", "1080", "8000", "60"}), quality[0].args);
  s.Next();  // negotiated_resolution

  // Only in state 1: the resolution; quality changes wait for a candidate.
  s.agent.Send(R"({"type":"change_rate","bitrate":500})");
  s.agent.Send(R"({"type":"set_resolution","width":1280,"height":720})");
  ASSERT_TRUE(h.WaitForCalls("OnClientResolutionSet", 1, 5000));
  EXPECT_EQ((Args{"720", "1280"}), h.CallsNamed("OnClientResolutionSet")[0].args);

  api.SendSdp("offer", "v=0 offer", 0);
  s.Next();
  s.agent.Send(R"({"type":"sdp","sdp":"v=0 answer"})");
  s.agent.Send(R"({"type":"sdp","sdp":"v=0 second answer"})");
  s.agent.Send(R"({"type":"set_resolution","width":800,"height":600})");
  s.agent.Send(R"({"type":"change_fps","fps":30})");
  s.agent.Send(
      R"({"type":"candidate","candidate":"candidate:2 1 udp 1 192.0.2.1 5000 typ host","sdpMid":"0","sdpMLineIndex":0})");
  s.agent.Send(R"({"type":"change_rate","bitrate":6000})");
  ASSERT_TRUE(h.WaitForCalls("OnChangeBitrate", 1, 5000));
  EXPECT_EQ((Args{"answer", "v=0 answer"}), h.CallsNamed("OnRemoteSdp").at(0).args);
  EXPECT_EQ(1u, h.CallsNamed("OnRemoteSdp").size());
  EXPECT_EQ(1u, h.CallsNamed("OnClientResolutionSet").size());
  EXPECT_TRUE(h.CallsNamed("OnChangeFps").empty());
  EXPECT_EQ((Args{"candidate:2 1 udp 1 192.0.2.1 5000 typ host", "0", "0"}),
            h.CallsNamed("OnRemoteCandidate").at(0).args);
  EXPECT_EQ((Args{"6000"}), h.CallsNamed("OnChangeBitrate")[0].args);

  api.SetIceState(0);
  EXPECT_EQ("{\n\t\"type\" : \"ice_connect\"\n}", s.Next());
  s.agent.Send(
      R"({"type":"client_set_quality","width":1280,"height":720,"bitrate":4000,"fps":30})");
  s.agent.Send(
      R"({"type":"turn_servers","data":[{"realip":"10.0.0.1","port":3478},{"realip":"10.0.0.2","port":3479}]})");
  s.agent.Send(R"({"type":"SetTurnServer","turnServerList":["a:1","b:2"]})");
  s.agent.Send(R"({"type":"SetTurnServer"})");
  ASSERT_TRUE(h.WaitForCalls("OnTurnServers", 3, 5000));
  auto turns = h.CallsNamed("OnTurnServers");
  EXPECT_EQ("10.0.0.1:3478;10.0.0.2:3479", turns[0].args[0]);
  EXPECT_EQ("a:1;b:2", turns[1].args[0]);
  EXPECT_EQ("", turns[2].args[0]);
  EXPECT_EQ((Args{"1280", "720", "4000", "30"}), h.CallsNamed("OnRuntimeSetQuality").at(1).args);

  // "PC_disconnect" answered within the window by the ICE report: no forced close.
  s.agent.Send(R"({"type":"PC_disconnect","reason":"user"})");
  s.Next();
  api.SetIceState(1);
  EXPECT_EQ("{\n\t\"type\" : \"ice_close\"\n}", s.Next());
  ASSERT_TRUE(WaitForLog("remote side already disconnected, cancel local fallback close.", 5000));
  EXPECT_TRUE(h.CallsNamed("OnConnClose").empty());
  s.agent.Send(R"({"type":"change_rate","bitrate":7000})");

  // A second client: no ICE report after "PC_disconnect", so the library closes it itself.
  s.agent.Send(kHandshake);
  ASSERT_TRUE(h.WaitForCalls("OnHttpHandshake", 2, 5000));
  api.SetIceState(0);
  s.agent.Send(R"({"type":"PC_disconnect"})");
  s.agent.Send(R"({"type":"PC_disconnect"})");
  ASSERT_TRUE(h.WaitForCalls("OnConnClose", 1, 5000));
  EXPECT_NE(std::string::npos,
            SignalLogText().find("fallback timer already pending, skip duplicate schedule."));
  EXPECT_NE(std::string::npos,
            SignalLogText().find("fallback timeout reached after 800 ms, force local close."));
  EXPECT_EQ(1u, h.CallsNamed("OnChangeBitrate").size()) << "change_rate after ice_close";
  // After the forced close the session is idle: a change is ignored, a handshake is accepted.
  s.agent.Send(kHandshake);
  ASSERT_TRUE(h.WaitForCalls("OnHttpHandshake", 3, 5000));
  EXPECT_EQ(1u, h.CallsNamed("OnConnClose").size());
  EXPECT_EQ(1, s.agent.ConnectionsOpened());
}

TEST(SignalProtocol, FallbackCloseNeverHitsANewerClient) {
  ISOLATED_TEST();
  Session s(150, 200, 1500);  // room for the steps below on a loaded machine
  ASSERT_TRUE(s.Open());
  SignalHarness& h = s.harness;
  s.agent.Send(kHandshake);
  ASSERT_TRUE(h.WaitForCalls("OnHttpHandshake", 1, 5000));
  h.Api().SetIceState(0);
  s.agent.Send(R"({"type":"PC_disconnect"})");
  ASSERT_TRUE(WaitForLog("disconnect workflow started.", 5000));
  // The first client goes, a second one connects, all within the window.
  h.Api().SetIceState(1);
  s.agent.Send(kHandshake);
  ASSERT_TRUE(h.WaitForCalls("OnHttpHandshake", 2, 5000));
  h.Api().SetIceState(0);
  ASSERT_TRUE(WaitForLog("cancel local fallback close.", 5000));
  EXPECT_TRUE(h.CallsNamed("OnConnClose").empty());
  // The newer client is still active: its quality messages go through.
  s.agent.Send(R"({"type":"change_fps","fps":25})");
  ASSERT_TRUE(h.WaitForCalls("OnChangeFps", 1, 5000));
}

TEST(SignalProtocol, RefusedHandshakeKeepsTheActiveSession) {
  ISOLATED_TEST();
  Session s;
  ASSERT_TRUE(s.Open());
  SignalHarness& h = s.harness;
  s.agent.Send(kHandshake);
  ASSERT_TRUE(h.WaitForCalls("OnResolutionGet", 1, 5000));
  s.Next();
  h.Api().SetIceState(0);
  s.Next();
  s.agent.Send(R"({"type":"handshake","from":"intruder","to":"host-x","bitrate":1})");
  EXPECT_EQ(
      "{\n\t\"from\" : \"host-x\",\n\t\"to\" : \"intruder\",\n\t\"type\" : "
      "\"negotiated_resolution\"\n}",
      s.Next());
  EXPECT_EQ(1u, h.CallsNamed("OnHttpHandshake").size());
  EXPECT_EQ(1u, h.CallsNamed("OnResolutionGet").size());
  EXPECT_EQ(1u, h.CallsNamed("OnRuntimeSetQuality").size());
  // The active session's ids still address the server's messages.
  h.Api().SendSdp("offer", "x", 0);
  EXPECT_NE(std::string::npos, s.Next().find("\"to\" : \"client-7\""));
}

TEST(SignalProtocol, QualityMessagesFollowTheIceState) {
  ISOLATED_TEST();
  Session s;
  ASSERT_TRUE(s.Open());
  SignalHarness& h = s.harness;
  s.agent.Send(kHandshake);
  ASSERT_TRUE(h.WaitForCalls("OnHttpHandshake", 1, 5000));
  s.Next();
  const char kQuality[] = R"({"type":"client_set_quality","width":1,"height":1,"bitrate":1})";
  s.agent.Send(kQuality);  // state 1: ignored
  s.agent.Send(R"({"type":"set_resolution","width":2,"height":2})");
  ASSERT_TRUE(h.WaitForCalls("OnClientResolutionSet", 1, 5000));  // both handled
  h.Api().SetIceState(0);  // connected without any remote candidate: state 4
  s.Next();
  s.agent.Send(R"({"type":"change_rate","bitrate":100})");
  ASSERT_TRUE(h.WaitForCalls("OnChangeBitrate", 1, 5000));
  h.Api().SetIceState(2);  // cleared: nothing is sent, the state is back to 0
  s.agent.Send(R"({"type":"change_rate","bitrate":200})");
  s.agent.Send(R"({"type":"change_fps","fps":24})");
  s.agent.Send(kQuality);
  // No client is active: "PC_disconnect" is not answered and arms nothing.
  s.agent.Send(R"({"type":"PC_disconnect","reason":1})");
  ASSERT_TRUE(WaitForLog("] [pc_disconnect] no active client, ignore command.\n", 5000));
  h.Api().SendCreate();
  EXPECT_EQ(kCreate, s.Next()) << "SetIceState 2 or PC_disconnect sent something";
  s.agent.Send(R"({"type":"candidate","candidate":"c","sdpMid":"0"})");  // state 3 again
  s.agent.Send(R"({"type":"change_fps","fps":25})");
  ASSERT_TRUE(h.WaitForCalls("OnChangeFps", 1, 5000));
  EXPECT_EQ((Args{"25"}), h.CallsNamed("OnChangeFps")[0].args);
  EXPECT_EQ(1u, h.CallsNamed("OnChangeBitrate").size());
  EXPECT_EQ(1u, h.CallsNamed("OnRuntimeSetQuality").size()) << "only the handshake's";
  EXPECT_EQ(std::string::npos, SignalLogText().find("disconnect workflow started."));
  EXPECT_EQ(-1, h.Api().SetIceState(7));
}

TEST(SignalProtocol, MissingCallbacksAreNeverCalled) {
  ISOLATED_TEST();
  Session s;
  ASSERT_TRUE(s.Open());
  SignalHarness& h = s.harness;
  // Only the handshake and the candidate are registered.
  SignalCallbacks partial{};
  partial.OnHttpHandshake = h.Table().OnHttpHandshake;
  partial.OnRemoteCandidate = h.Table().OnRemoteCandidate;
  h.Api().SetCallbacks(&partial, &h);
  h.Api().SetCallbacks(nullptr, nullptr);  // ignored: the partial table stays

  s.agent.Send(kHandshake);
  // No resolution callback: the reply carries no modes; no quality callback: none applied.
  EXPECT_EQ(
      "{\n\t\"from\" : \"host-1\",\n\t\"to\" : \"client-7\",\n\t\"type\" : "
      "\"negotiated_resolution\"\n}",
      s.Next());
  s.agent.Send(R"({"type":"sdp","sdp":"first"})");       // dropped: no OnRemoteSdp
  s.agent.Send(R"({"type":"turn_servers","data":[]})");  // nobody to tell
  h.Api().SetIceState(0);
  s.Next();
  s.agent.Send(R"({"type":"PC_signOut"})");
  std::string rotated = s.Next();
  EXPECT_NE(std::string::npos, rotated.find("submit_sk"));
  ASSERT_TRUE(WaitForLog("fallback_close skipped: OnConnClose callback is not registered.", 5000));
  EXPECT_NE(std::string::npos,
            SignalLogText().find("sdp dropped: OnRemoteSdp callback is not registered."));

  // With the whole table the dropped answer was not counted: the next one goes through.
  h.Register();
  s.agent.Send(R"({"type":"change_rate","bitrate":1})");  // the sign-out reset the state
  s.agent.Send(R"({"type":"sdp","sdp":"second"})");
  ASSERT_TRUE(h.WaitForCalls("OnRemoteSdp", 1, 5000));
  EXPECT_EQ((Args{"answer", "second"}), h.CallsNamed("OnRemoteSdp")[0].args);
  EXPECT_TRUE(h.CallsNamed("OnChangeBitrate").empty());
  EXPECT_TRUE(h.CallsNamed("OnResolutionGet").empty());
  EXPECT_TRUE(h.CallsNamed("OnRuntimeSetQuality").empty());
  EXPECT_TRUE(h.CallsNamed("OnConnClose").empty());
}

// ---- bad messages ----

TEST(SignalProtocol, MalformedAndWrongTypedMessagesAreDroppedAndTheConnectionStays) {
  ISOLATED_TEST();
  Session s;
  ASSERT_TRUE(s.Open());
  SignalHarness& h = s.harness;
  s.agent.Send(kHandshake);
  ASSERT_TRUE(h.WaitForCalls("OnHttpHandshake", 1, 5000));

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
    s.agent.Send(b.text);
  // The real answer still gets through after a numeric one, and the ids are unchanged.
  s.agent.Send(R"({"type":"set_resolution","width":1024,"height":768})");
  s.agent.Send(R"({"type":"sdp","sdp":"v=0 real"})");
  ASSERT_TRUE(h.WaitForCalls("OnRemoteSdp", 1, 5000));
  EXPECT_EQ((Args{"answer", "v=0 real"}), h.CallsNamed("OnRemoteSdp")[0].args);
  EXPECT_EQ((Args{"768", "1024"}), h.CallsNamed("OnClientResolutionSet").at(0).args);
  EXPECT_EQ(1u, h.CallsNamed("OnClientResolutionSet").size());
  EXPECT_EQ(1u, h.CallsNamed("OnHttpHandshake").size());
  EXPECT_TRUE(h.CallsNamed("OnTurnServers").empty());
  EXPECT_TRUE(h.CallsNamed("OnRemoteCandidate").empty());
  EXPECT_EQ(1, s.agent.ConnectionsOpened());
  h.Api().SendSdp("offer", "o", 0);
  std::string log = SignalLogText();
  for (const Bad& b : bad)
    EXPECT_NE(std::string::npos, log.find(b.logged)) << b.logged;
}

// A member longer than its limit drops its message with one line, before anything is handed on;
// a message longer than the connection takes (a 30 MB candidate) is refused from its frame
// header, the connection is dialled again and works; a storm of oversized members leaves at most
// a burst of lines.
TEST(SignalProtocol, OversizedMessagesAndMembersAreRefused) {
  ISOLATED_TEST();
  Session s;
  ASSERT_TRUE(s.Open());
  SignalHarness& h = s.harness;
  s.agent.Send(kHandshake);
  ASSERT_TRUE(h.WaitForCalls("OnHttpHandshake", 1, 5000));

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
      {R"({"type":"turn_servers","data":[)" + list(17, R"({"realip":"a","port":1})") + "]}",
       "turn_servers dropped: 17 entries, more than 16."},
      {R"({"type":"SetTurnServer","turnServerList":["a:1",")" + text(513) + "\"]}",
       "SetTurnServer dropped: entry 1 is too long."},
      {R"({"type":"SetTurnServer","turnServerList":[)" + list(17, "\"a:1\"") + "]}",
       "SetTurnServer dropped: 17 entries, more than 16."},
      {R"({"type":"PC_disconnect","reason":")" + text(300) + "\"}",
       "PC_disconnect dropped: member 'reason' is too long."},
      {R"({"type":"PC_disconnect","reason":[)" + list(200, "1") + "]}",
       "PC_disconnect dropped: member 'reason' is too long."},
      {R"({"type":"submit_sk_ack","sk":")" + text(300) + "\"}",
       "submit_sk acknowledgement dropped: member 'sk' is too long."},
      {R"({"type":")" + text(65) + "\"}", "message dropped: 'type' longer than 64 bytes."},
  };
  for (const Oversized& c : cases)
    s.agent.Send(c.message);
  // Messages are handled in order: once this one is handed on, every one above was.
  s.agent.Send(R"({"type":"candidate","candidate":"after","sdpMid":"0","sdpMLineIndex":0})");
  ASSERT_TRUE(h.WaitForCalls("OnRemoteCandidate", 1, 5000));
  std::string log = SignalLogText();
  for (const Oversized& c : cases)
    EXPECT_NE(std::string::npos, log.find(c.logged)) << c.logged;
  EXPECT_EQ(1u, h.CallsNamed("OnHttpHandshake").size());
  EXPECT_TRUE(h.CallsNamed("OnRemoteSdp").empty());
  EXPECT_TRUE(h.CallsNamed("OnTurnServers").empty());
  EXPECT_EQ((Args{"after", "0", "0"}), h.CallsNamed("OnRemoteCandidate").at(0).args);
  EXPECT_EQ(1, s.agent.ConnectionsOpened());

  // 30 MB: refused by the connection, which is dialled again and registers anew.
  s.Skip();
  s.agent.Send(R"({"type":"candidate","sdpMid":"0","candidate":")" + text(30 << 20) + "\"}");
  ASSERT_EQ(kCreate, s.Next());
  ASSERT_TRUE(WaitForLog("message from the agent refused: longer than 331776 bytes", 5000));
  EXPECT_EQ(2, s.agent.ConnectionsOpened());
  s.agent.Send(R"({"type":"candidate","candidate":"again","sdpMid":"0"})");
  ASSERT_TRUE(h.WaitForCalls("OnRemoteCandidate", 2, 5000));
  EXPECT_EQ("again", h.CallsNamed("OnRemoteCandidate").at(1).args[0]);

  // A storm: 2,000 oversized candidates leave at most a burst of lines of their kind.
  const std::string oversized =
      R"({"type":"candidate","sdpMid":"0","candidate":")" + text(2000) + "\"}";
  for (int i = 0; i < 2000; ++i)
    s.agent.Send(oversized);
  s.agent.Send(R"({"type":"candidate","candidate":"last","sdpMid":"0"})");
  ASSERT_TRUE(h.WaitForCalls("OnRemoteCandidate", 3, 20000));
  log = SignalLogText();
  size_t lines = 0;
  for (size_t at = log.find("member 'candidate' is too long."); at != std::string::npos;
       at = log.find("member 'candidate' is too long.", at + 1))
    ++lines;
  EXPECT_GE(lines, 1u);
  // One window of the throttle, or two when the storm straddles them.
  EXPECT_LE(lines, 2 * common::LimitedLogSite::kBurst) << "oversized candidates fill the log";
}

// Members the JSON reader can convert are taken as it converts them: numbers and true/false
// read as texts, true/false and fractions read as integers.
TEST(SignalProtocol, MembersAreConvertedAsTheJsonReaderConvertsThem) {
  ISOLATED_TEST();
  Session s;
  ASSERT_TRUE(s.Open());
  SignalHarness& h = s.harness;
  s.agent.Send(
      R"({"type":"handshake","from":7,"to":"h","version":2.9,"bitrate":true,"fps":30,)"
      R"("numlock":false,"channel":5,"endpointType":false,"appcode":null,"runLevel":-1.5})");
  EXPECT_EQ(
      "{\n\t\"from\" : \"h\",\n\t\"to\" : \"7\",\n\t\"type\" : "
      "\"negotiated_resolution\"\n}",
      s.Next());
  auto handshake = h.CallsNamed("OnHttpHandshake");
  ASSERT_EQ(1u, handshake.size());
  EXPECT_EQ((Args{"2", "1", "30", "0", "0", "0", "5", "0", "false", "-1", ""}), handshake[0].args);
  s.agent.Send(R"({"type":"SetTurnServer","turnServerList":["a:1",2,null,true]})");
  s.agent.Send(R"({"type":"turn_servers","data":[{"realip":1,"port":3478.0},{"port":false}]})");
  ASSERT_TRUE(h.WaitForCalls("OnTurnServers", 2, 5000));
  EXPECT_EQ("a:1;2;;true", h.CallsNamed("OnTurnServers")[0].args[0]);
  EXPECT_EQ("1:3478;:0", h.CallsNamed("OnTurnServers")[1].args[0]);
}

// Every handshake while no client is connected starts the session afresh: the next answer is
// taken again, and the handshake's quality is applied only when the server accepted it and it
// names a bitrate or a frame rate.
TEST(SignalProtocol, EveryHandshakeBeforeConnectStartsAfresh) {
  ISOLATED_TEST();
  Session s;
  ASSERT_TRUE(s.Open());
  SignalHarness& h = s.harness;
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
    h.SetHandshakeResult(c.result);
    s.agent.Send(R"({"type":"handshake","from":"c","to":"h","bitrate":)" +
                 std::to_string(c.bitrate) + R"(,"fps":)" + std::to_string(c.fps) + "}");
    s.agent.Send(R"({"type":"sdp","sdp":"answer )" + std::to_string(i) + "\"}");
    ASSERT_TRUE(h.WaitForCalls("OnRemoteSdp", i + 1, 5000)) << "case " << i;
    EXPECT_EQ("answer " + std::to_string(i), h.CallsNamed("OnRemoteSdp")[i].args[1]);
    auto quality = h.CallsNamed("OnRuntimeSetQuality");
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

TEST(SignalProtocol, RawNonAsciiBytesAreRemovedEscapesKept) {
  ISOLATED_TEST();
  Session s;
  ASSERT_TRUE(s.Open());
  s.agent.Send("{\"type\":\"handshake\",\"appcode\":\"caf\xC3\xA9-\\u00e9\",\"from\":\"f\"}");
  ASSERT_TRUE(s.harness.WaitForCalls("OnHttpHandshake", 1, 5000));
  EXPECT_EQ("caf-\xC3\xA9", s.harness.CallsNamed("OnHttpHandshake")[0].args[10]);
}

// ---- session key ----

struct AckCase {
  int ackOnTry;
  int expectedResult;
  size_t expectedSends;
};

class SignalKeyAck : public ::testing::TestWithParam<AckCase> {};

TEST_P(SignalKeyAck, SubmissionWaitsForTheAcknowledgement) {
  ISOLATED_TEST();
  const AckCase& c = GetParam();
  Session s(150, 150, 800);
  ASSERT_TRUE(s.Open());
  std::ofstream(IsolatedFolder() + "/Server.ini") << "[config]\r\nretryTimes=1\r\n";
  s.agent.SetAckOnTry(c.ackOnTry);
  EXPECT_EQ(-1, s.harness.Api().SubmitSk(""));
  EXPECT_EQ(-1, s.harness.Api().SubmitSk(nullptr));
  EXPECT_EQ(c.expectedResult, s.harness.Api().SubmitSk(kKey));
  std::vector<std::string> all = Texts(s.agent);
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

TEST(SignalProtocol, UnwritableServerIniIsLoggedAndTheKeyStillCounts) {
  ISOLATED_TEST();
  Session s;
  ASSERT_TRUE(s.Open());
  std::filesystem::create_directory(IsolatedFolder() + "/Server.ini");  // cannot be written
  s.agent.SetAckOnTry(1);
  EXPECT_EQ(0, s.harness.Api().SubmitSk(kKey));
  EXPECT_NE(std::string::npos, SignalLogText().find("[submit_sk] cannot write retryTimes to "));
}

TEST(SignalProtocol, PendingKeyIsSubmittedAgainAfterTheAgentRestarts) {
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

TEST(SignalProtocol, SignOutClosesTheClientAndRotatesTheKey) {
  ISOLATED_TEST();
  Session s(150, 150, 800);
  ASSERT_TRUE(s.Open());
  SignalHarness& h = s.harness;
  s.agent.SetAckOnTry(1);
  EXPECT_EQ(0, h.Api().SubmitSk(kKey));
  std::remove((IsolatedFolder() + "/Server.ini").c_str());
  s.Skip();
  s.agent.Send(kHandshake);
  ASSERT_NE(std::string::npos, s.Next().find("negotiated_resolution"));
  h.Api().SetIceState(0);
  EXPECT_EQ("{\n\t\"type\" : \"ice_connect\"\n}", s.Next());

  s.agent.SetAckOnTry(0);
  s.agent.Send(R"({"type":"PC_signOut"})");
  ASSERT_TRUE(h.WaitForCalls("OnConnClose", 1, 5000));
  std::string rotated = s.Next();
  std::smatch match;
  ASSERT_TRUE(std::regex_match(rotated, match,
                               std::regex("\\{\n\t\"sk\" : \"([0-9a-f]{32})\",\n\t\"type\" : "
                                          "\"submit_sk\"\n\\}")))
      << rotated;
  std::string newKey = match[1];
  EXPECT_NE(kKey, newKey);
  // The session is closed: quality messages are ignored until the next client.
  s.agent.Send(R"({"type":"change_rate","bitrate":1})");
  // The agent acknowledges the new key: the pending state ends without touching retryTimes.
  s.agent.Send(R"({"type":"submit_sk_ack","sk":")" + newKey + "\"}");
  ASSERT_TRUE(WaitForLog("0-submit_sk ack received.", 5000));
  EXPECT_TRUE(h.CallsNamed("OnChangeBitrate").empty());
  EXPECT_EQ("", ServerIni());
  EXPECT_NE(std::string::npos,
            SignalLogText().find("session key rotated locally and queued for deferred sync: " +
                                 newKey.substr(0, 8)));
  EXPECT_EQ(std::string::npos, SignalLogText().find(newKey));
}

TEST(SignalProtocol, SubmissionOfAReplacedKeyStopsAtOnce) {
  ISOLATED_TEST();
  Session s(150, 300, 800);
  ASSERT_TRUE(s.Open());
  SignalHarness& h = s.harness;
  auto submission = std::async(std::launch::async, [&] { return h.Api().SubmitSk(kKey); });
  EXPECT_EQ(SubmitSkText(kKey), s.Next());
  Clock::time_point start = Clock::now();
  s.agent.Send(R"({"type":"PC_signOut"})");
  EXPECT_EQ(1, submission.get());
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1200)) << "kept waiting";
  std::string rotated = s.Next();
  EXPECT_EQ(std::string::npos, rotated.find(kKey));
  // Nothing more of the old key follows.
  s.agent.Send(R"({"type":"submit_sk_ack","sk":"nothing"})");
  h.Api().SetIceState(2);
  h.Api().SendCreate();
  EXPECT_EQ(kCreate, s.Next());
  EXPECT_TRUE(h.CallsNamed("OnConnClose").empty()) << "no client was active";
}

TEST(SignalProtocol, AcknowledgementOfAnotherKeyIsIgnored) {
  ISOLATED_TEST();
  Session s(150, 300, 800);
  ASSERT_TRUE(s.Open());
  auto submission = std::async(std::launch::async, [&] { return s.harness.Api().SubmitSk(kKey); });
  EXPECT_EQ(SubmitSkText(kKey), s.Next());
  s.agent.Send(R"({"type":"submit_sk","status":"ok","sk":"ffffffffffffffffffffffffffffffff"})");
  s.agent.Send(R"({"type":"submit_sk","status":"no","sk":")" + std::string(kKey) + "\"}");
  EXPECT_EQ(SubmitSkText(kKey), s.Next());  // the second try: still waiting
  s.agent.Send(R"({"type":"submit_sk","status":"ok","sk":")" + std::string(kKey) + "\"}");
  EXPECT_EQ(0, submission.get());
}

// ---- Uninit while the WebSocket thread is busy ----

TEST(SignalProtocol, UninitWaitsForACallbackInProgress) {
  ISOLATED_TEST();
  Session s;
  ASSERT_TRUE(s.Open());
  SignalHarness& h = s.harness;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool once = false;
  h.SetHook([&](const SignalHarness::Call& call) {
    if (call.name != "OnTurnServers" || once)
      return;
    once = true;
    entered.set_value();
    released.wait();
  });
  s.agent.Send(R"({"type":"SetTurnServer","turnServerList":["a:1"]})");
  entered.get_future().wait();
  std::atomic<bool> done{false};
  std::thread uninit([&] {
    h.Uninit();
    done = true;
  });
  EXPECT_FALSE(done.load()) << "Uninit returned while the callback still ran";
  release.set_value();
  uninit.join();
  EXPECT_EQ(-1, h.Api().IsReady());
  // The connection stays; a new control takes it over.
  ASSERT_NE(nullptr, h.Init());
  h.Register();
  s.agent.Send(R"({"type":"SetTurnServer","turnServerList":["c:3"]})");
  ASSERT_TRUE(h.WaitForCalls("OnTurnServers", 2, 5000));
  EXPECT_EQ("c:3", h.CallsNamed("OnTurnServers")[1].args[0]);
  EXPECT_EQ(1, s.agent.ConnectionsOpened());
}

TEST(SignalProtocol, UninitFromInsideACallback) {
  ISOLATED_TEST();
  Session s;
  ASSERT_TRUE(s.Open());
  SignalHarness& h = s.harness;
  h.SetHook([&](const SignalHarness::Call& call) {
    if (call.name == "OnHttpHandshake")
      h.Uninit();
  });
  s.agent.Send(kHandshake);
  ASSERT_TRUE(h.WaitForCalls("OnHttpHandshake", 1, 5000));
  // The rest of the handshake still ran on the control it started with.
  ASSERT_TRUE(h.WaitForCalls("OnResolutionGet", 1, 5000));
  h.SetHook(nullptr);
  // The connection stays; the next control takes it over.
  ASSERT_NE(nullptr, h.Init());
  h.Register();
  s.agent.Send(kHandshake);
  ASSERT_TRUE(h.WaitForCalls("OnHttpHandshake", 2, 5000));
  EXPECT_EQ(1, s.agent.ConnectionsOpened());
}

}  // namespace
}  // namespace signal_test
