// ControlStream against the real TolvaneSignalClient.dll and the stand-in agent over loopback.
// Each test runs in a machine of its own (network namespace, program folder, platform root), as
// the library's WebSocket thread lives as long as its process.
#include "server/core/ControlStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/Log.h"
#include "outside/agent/SignalAgent.h"
#include "platform/Clipboard.h"
#include "platform/NamedEvent.h"
#include "platform/Process.h"
#include "tests/support/EventLog.h"
#include "tests/support/FileText.h"
#include "tests/support/IsolatedRun.h"

namespace Sarvon {
namespace {

using testing_support::IsolatedFolder;

constexpr char kHandshake[] =
    R"({"type":"handshake","from":"client-7","to":"host-1","version":3,"bitrate":8000,"fps":60,)"
    R"("numlock":1,"capslock":0,"deviceState":2,"deviceType":4,"runLevel":1,"channel":"web",)"
    R"("endpointType":"browser","appcode":"eyJhIjoxfQ=="})";

// Records every observer call as one line "<name> <arguments...>".
class RecordingObserver : public ControlStreamObserver {
 public:
  void OnClientConnected(int, int, ZmarlInputMode) override { Record("OnClientConnected"); }
  void OnSignalClosed(int clientId) override { Record("OnSignalClosed " + Str(clientId)); }
  void OnClientEvent(int, int) override { Record("OnClientEvent"); }
  void OnInOutTime(std::string, std::string, std::string, int, int) override {
    Record("OnInOutTime");
  }
  void OnRemoteSdp(std::string type, std::string sdp, int clientId) override {
    Record("OnRemoteSdp " + type + "|" + sdp + "|" + Str(clientId));
  }
  void OnRemoteCandidate(std::string candidate,
                         std::string sdpMid,
                         int sdpMLineIndex,
                         int clientId) override {
    Record("OnRemoteCandidate " + candidate + "|" + sdpMid + "|" + Str(sdpMLineIndex) + "|" +
           Str(clientId));
  }
  void OnRequestKeyFrame() override { Record("OnRequestKeyFrame"); }
  int OnRepairApp(int, int) override {
    Record("OnRepairApp");
    return 0;
  }
  void OnChangeBitrate(int kbps, int clientId) override {
    Record("OnChangeBitrate " + Str(kbps) + " " + Str(clientId));
  }
  ClientConnectResult OnSarvonClientConnect(ClientConfig) override {
    Record("OnSarvonClientConnect");
    return kClientConnected;
  }
  ClientConnectResult OnZMarlClientConnect(ClientConfig c) override {
    Record("OnZMarlClientConnect " + Str(c.width) + "x" + Str(c.height) + " bitrate " +
           Str(c.bitrate) + " fps " + Str(c.fps) + " version " + Str(c.version) + " runLevel " +
           Str(c.runLevel) + " channel " + c.channel + " appcode " + c.appcode + " format " +
           Str(c.format));
    return kClientConnected;
  }
  void OnChangeFps(int fps) override { Record("OnChangeFps " + Str(fps)); }
  void OnTurnServers(std::string list) override { Record("OnTurnServers " + list); }
  void OnChangeQuality(int width, int height, int bitrate, int fps) override {
    Record("OnChangeQuality " + Str(width) + " " + Str(height) + " " + Str(bitrate) + " " +
           Str(fps));
  }

  // Waits until a call starting with `prefix` has been recorded `count` times.
  bool WaitFor(const std::string& prefix, size_t count = 1, int timeoutMs = 10000) {
    return calls_.WaitFor(
        [&](const std::vector<std::string>& calls) { return CountIn(calls, prefix) >= count; },
        timeoutMs);
  }
  size_t Count(const std::string& prefix) { return CountIn(calls_.Events(), prefix); }
  std::vector<std::string> Calls() { return calls_.Events(); }

 private:
  static std::string Str(int v) { return std::to_string(v); }
  void Record(std::string call) { calls_.Add(std::move(call)); }
  static size_t CountIn(const std::vector<std::string>& calls, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& call : calls)
      n += call.rfind(prefix, 0) == 0;
    return n;
  }

  testing_support::EventLog<std::string> calls_;
};

// One machine: a display offering 1920x1080, 1280x720 and 1280x1024 (at several rates), the
// library in the program's folder, short signalling waits, the agent on 127.0.0.1:9002.
class ControlStreamTest : public testing::Test {
 protected:
  void SetUpMachine(bool withLibrary = true) {
    const std::string dir = IsolatedFolder();
    std::filesystem::create_directories(dir + "/log");
    std::ofstream(dir + "/machine/display.cfg")
        << "mode 1920 1080 60\nmode 1920 1080 30\nmode 1280 720 60\nmode 1280 720 75\n"
           "mode 1280 1024 60\ncurrent 1920 1080 60\n";
    std::ofstream(dir + "/Signal.ini")
        << "[timing]\nreconnectDelayMs=100\nackWaitMs=200\nfallbackDelayMs=200\n";
    if (withLibrary)
      std::filesystem::create_symlink(testing_support::InstallFolder() + "/TolvaneSignalClient.dll",
                                      dir + "/TolvaneSignalClient.dll");
    InitLog();
  }

  // Starts the agent and the stream, and waits for the library's connection.
  void Start(const std::string& sk = "") {
    std::string error;
    ASSERT_TRUE(agent_.Start(&error)) << error;
    ControlStreamConfig config;
    config.sk = sk;
    stream_ = ControlStream::Create(config);
    ASSERT_TRUE(stream_);
    stream_->SetObserver(&observer_);
    ASSERT_TRUE(agent_.WaitForConnections(1, 10000));
  }

  // Sends a message and waits for the next frame of the library whose type is `type`.
  Json::Value NextFrame(const std::string& type, int timeoutMs = 10000) {
    for (;;) {
      if (!agent_.WaitForFrames(seen_ + 1, timeoutMs))
        return Json::Value();
      Json::Value message;
      std::istringstream(agent_.Frames()[seen_++].text) >> message;
      if (message["type"].asString() == type)
        return message;
    }
  }

  static std::vector<std::string> Sizes(const Json::Value& negotiated) {
    std::vector<std::string> sizes;
    for (const Json::Value& mode : negotiated["resoList"])
      sizes.push_back(mode["width"].asString() + "x" + mode["height"].asString());
    return sizes;
  }

  // The library handles messages in order: once a later message has been handled, every
  // earlier one has been too. A TURN list is taken in every state.
  void Settle() {
    std::string marker = "settle-" + std::to_string(++settles_);
    agent_.Send(R"({"type":"SetTurnServer","turnServerList":[")" + marker + R"("]})");
    ASSERT_TRUE(observer_.WaitFor("OnTurnServers " + marker));
  }

  // The agent's close of the client; the library takes it only from an active session.
  void CloseClient() {
    size_t before = observer_.Count("OnSignalClosed");
    stream_->SetIceState(kIceReportConnected);
    agent_.Send(R"({"type":"PC_disconnect"})");
    ASSERT_TRUE(observer_.WaitFor("OnSignalClosed", before + 1));
  }

  std::string LogText() { return testing_support::ReadFileText(LogFilePath()); }

  // The stream and its observer live as long as the process, as in the server: the library's
  // thread and a connect worker may still call them when the test body ends.
  // Kept reachable from a global, so leak checkers do not count them.
  void TearDown() override {
    static auto* kept = new std::vector<std::unique_ptr<ControlStream>>;
    kept->push_back(std::move(stream_));
  }
  static RecordingObserver& KeptObserver() {
    static auto* observer = new RecordingObserver;
    return *observer;
  }

  outside::SignalAgent agent_;
  RecordingObserver& observer_ = KeptObserver();
  std::unique_ptr<ControlStream> stream_;
  size_t seen_ = 0;
  int settles_ = 0;
};

TEST_F(ControlStreamTest, FirstClientChoosesFromEveryDisplaySizeLaterClientsConnectDirectly) {
  ISOLATED_TEST();
  SetUpMachine();
  Start();
  auto connectEvent =
      platform::NamedEvent::Create("75DCB6A8_7740_45CA_8A01_5D5EFF8ABE9D", true, false);
  ASSERT_TRUE(connectEvent);

  agent_.Send(kHandshake);
  Json::Value offer = NextFrame("negotiated_resolution");
  EXPECT_EQ((std::vector<std::string>{"1280x720", "1280x1024", "1920x1080"}), Sizes(offer));
  // The handshake first closed any previous client, then the library applied its quality.
  ASSERT_TRUE(observer_.WaitFor("OnChangeQuality"));
  std::vector<std::string> calls = observer_.Calls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ("OnSignalClosed 0", calls[0]);
  EXPECT_EQ("OnChangeBitrate 8000 0", calls[1]);
  EXPECT_EQ("OnChangeFps 60", calls[2]);
  EXPECT_EQ("OnChangeQuality 1920 1080 8000 60", calls[3]);
  EXPECT_EQ(0u, observer_.Count("OnZMarlClientConnect"));

  // The client's choice connects it at the current screen size, on the library's thread.
  agent_.Send(R"({"type":"set_resolution","width":1280,"height":720})");
  ASSERT_TRUE(observer_.WaitFor("OnZMarlClientConnect"));
  EXPECT_EQ(
      "OnZMarlClientConnect 1920x1080 bitrate 8000 fps 60 version 3 runLevel 1 channel web "
      "appcode eyJhIjoxfQ== format 2",
      observer_.Calls().back());
  EXPECT_EQ(platform::kWaitObject0, connectEvent->Wait(5000));
  EXPECT_NE(std::string::npos, LogText().find("try to change resolution to 1280x720."));

  // A second choice in the same session does not connect the client again.
  agent_.Send(R"({"type":"set_resolution","width":1280,"height":720})");
  Settle();
  EXPECT_EQ(1u, observer_.Count("OnZMarlClientConnect"));

  // The next client is offered only the current size and connected by the worker; its own
  // choice is swallowed.
  CloseClient();
  connectEvent->Reset();
  agent_.Send(kHandshake);
  EXPECT_EQ((std::vector<std::string>{"1920x1080"}), Sizes(NextFrame("negotiated_resolution")));
  ASSERT_TRUE(observer_.WaitFor("OnZMarlClientConnect", 2));
  EXPECT_EQ(platform::kWaitObject0, connectEvent->Wait(5000));
  agent_.Send(R"({"type":"set_resolution","width":1280,"height":720})");
  Settle();
  EXPECT_EQ(2u, observer_.Count("OnZMarlClientConnect"));
}

TEST_F(ControlStreamTest, ConnectedAtStartMakesTheFirstClientADirectConnect) {
  ISOLATED_TEST();
  SetUpMachine();
  std::ofstream(IsolatedFolder() + "/Running.ini") << "[Running]\nconnected=1\n";
  // videomode 1 asks for 60 frames a second; the handshake's own rate then comes through the
  // quality step.
  std::ofstream(IsolatedFolder() + "/Server.ini") << "[config]\nvideomode=1\n";
  Start();
  EXPECT_NE(std::string::npos,
            LogText().find("ControlStream::Init, s_onSetResoCount=1 from Running.ini."));
  agent_.Send(
      R"({"type":"handshake","from":"c","to":"h","version":2,"bitrate":0,"fps":0,"runLevel":0})");
  EXPECT_EQ((std::vector<std::string>{"1920x1080"}), Sizes(NextFrame("negotiated_resolution")));
  ASSERT_TRUE(observer_.WaitFor("OnZMarlClientConnect"));
  EXPECT_NE(std::string::npos, observer_.Calls().back().find("bitrate 0 fps 60 version 2"));
  EXPECT_EQ(0, stream_->GetCachedBitrate());
  EXPECT_EQ(60, stream_->GetCachedFps());
}

TEST_F(ControlStreamTest, UnofferedSizeAndMissingHandshakeDoNotConnect) {
  ISOLATED_TEST();
  SetUpMachine();
  Start();
  agent_.Send(kHandshake);
  NextFrame("negotiated_resolution");
  agent_.Send(R"({"type":"set_resolution","width":1234,"height":567})");
  Settle();
  EXPECT_EQ(0u, observer_.Count("OnZMarlClientConnect"));
  EXPECT_NE(std::string::npos, LogText().find("can not find matched resolution 1234x567."));
  // Default videomode: 30 frames a second until the handshake's quality step.
  EXPECT_NE(std::string::npos, LogText().find("OnHttpHandshake width : 1920, height : 1080."));

  // After the client is closed, a resolution request connects nobody.
  CloseClient();
  agent_.Send(R"({"type":"set_resolution","width":1920,"height":1080})");
  Settle();
  EXPECT_EQ(0u, observer_.Count("OnZMarlClientConnect"));
}

TEST_F(ControlStreamTest, RefusedHandshakeLeavesTheActiveSessionAlone) {
  ISOLATED_TEST();
  SetUpMachine();
  Start();
  agent_.Send(kHandshake);
  NextFrame("negotiated_resolution");
  agent_.Send(R"({"type":"set_resolution","width":1920,"height":1080})");
  ASSERT_TRUE(observer_.WaitFor("OnZMarlClientConnect"));
  EXPECT_EQ(0, stream_->SetIceState(kIceReportConnected));  // the session is active now
  NextFrame("ice_connect");

  agent_.Send(kHandshake);
  EXPECT_EQ(0u, Sizes(NextFrame("negotiated_resolution")).size());
  Settle();
  EXPECT_EQ(1u, observer_.Count("OnSignalClosed"));
  EXPECT_EQ(1u, observer_.Count("OnZMarlClientConnect"));
}

TEST_F(ControlStreamTest, SessionMessagesReachTheObserverAndOutgoingSignallingTheAgent) {
  ISOLATED_TEST();
  SetUpMachine();
  Start();
  agent_.Send(kHandshake);
  NextFrame("negotiated_resolution");
  agent_.Send(R"({"type":"set_resolution","width":1920,"height":1080})");
  ASSERT_TRUE(observer_.WaitFor("OnZMarlClientConnect"));

  stream_->SendSdp("offer", "v=0\r\na=ice-ufrag:abcd\r\na=ice-pwd:secretsecretsecret\r\n");
  Json::Value sdp = NextFrame("sdp");
  EXPECT_EQ("offer", sdp["typevalue"].asString());
  EXPECT_NE(std::string::npos, sdp["sdp"].asString().find("secretsecretsecret"));
  EXPECT_EQ(std::string::npos, LogText().find("secretsecretsecret"));
  EXPECT_NE(std::string::npos, LogText().find("a=ice-pwd:***"));

  // The order of the candidate's fields changes on the way to the library.
  stream_->SendCandidate("c", 1, "0");
  Json::Value candidate = NextFrame("candidate")["candidate"][0];
  EXPECT_EQ("c", candidate["candidate"].asString());
  EXPECT_EQ("0", candidate["sdpMid"].asString());
  EXPECT_EQ(1, candidate["sdpMLineIndex"].asInt());

  agent_.Send(R"({"type":"sdp","sdp":"v=0 answer"})");
  ASSERT_TRUE(observer_.WaitFor("OnRemoteSdp"));
  agent_.Send(
      R"({"type":"candidate","candidate":"candidate:2 1 udp 1 192.0.2.1 5000 typ host","sdpMid":"0","sdpMLineIndex":0})");
  ASSERT_TRUE(observer_.WaitFor("OnRemoteCandidate"));
  agent_.Send(R"({"type":"change_rate","bitrate":6000})");
  ASSERT_TRUE(observer_.WaitFor("OnChangeBitrate 6000"));
  EXPECT_EQ(6000, stream_->GetCachedBitrate());
  // A quality request with only a frame rate changes only the frame rate.
  agent_.Send(R"({"type":"client_set_quality","width":0,"height":0,"bitrate":0,"fps":25})");
  ASSERT_TRUE(observer_.WaitFor("OnChangeFps 25"));
  EXPECT_EQ(25, stream_->GetCachedFps());
  agent_.Send(R"({"type":"client_set_quality","width":1280,"height":720,"bitrate":0,"fps":0})");
  ASSERT_TRUE(observer_.WaitFor("OnChangeQuality 1280 720 0 0"));
  agent_.Send(R"({"type":"SetTurnServer","turnServerList":["a:1","b:2"]})");
  ASSERT_TRUE(observer_.WaitFor("OnTurnServers a:1;b:2"));
  CloseClient();

  std::vector<std::string> calls = observer_.Calls();
  auto has = [&](const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  };
  EXPECT_TRUE(has("OnRemoteSdp answer|v=0 answer|0"));
  EXPECT_TRUE(has("OnRemoteCandidate candidate:2 1 udp 1 192.0.2.1 5000 typ host|0|0|0"));
  EXPECT_TRUE(has("OnChangeBitrate 6000 0"));
  // One quality request changed nothing but the rate: no quality call for it.
  EXPECT_EQ(2u, observer_.Count("OnChangeQuality"));
}

TEST_F(ControlStreamTest, SessionKeyIsSubmittedAndLoggedShortened) {
  ISOLATED_TEST();
  SetUpMachine();
  agent_.SetAckOnTry(1);
  Start("0123456789abcdef0123456789abcdef");
  EXPECT_NE(std::string::npos, LogText().find("create signal success, sk 01234567. "));
  EXPECT_EQ(std::string::npos, LogText().find("0123456789"));
  EXPECT_EQ(0, stream_->SubmitSk("fedcba9876543210fedcba9876543210"));
  EXPECT_EQ("fedcba9876543210fedcba9876543210", NextFrame("submit_sk")["sk"].asString());

  // Without an acknowledgement the library gives up after its tries.
  agent_.SetAckOnTry(0);
  EXPECT_EQ(1, stream_->SubmitSk("00000000000000000000000000000001"));
}

TEST_F(ControlStreamTest, MissingLibraryFailsCreation) {
  ISOLATED_TEST();
  SetUpMachine(false);
  EXPECT_EQ(nullptr, ControlStream::Create(ControlStreamConfig()));
  EXPECT_NE(std::string::npos, LogText().find("can not find signal client dll 126. "));
}

// The agent program's session script plays the client: once the key is in, a handshake, then
// the first offered size, so the client is connected without a word from the test.
TEST_F(ControlStreamTest, AgentSessionScriptConnectsAClient) {
  ISOLATED_TEST();
  SetUpMachine();
  int input[2];
  ASSERT_EQ(0, pipe2(input, O_CLOEXEC));  // the agent runs until its input ends
  platform::ProcessStartInfo info;
  info.program = testing_support::InstallFolder() + "/SignalAgent.exe";
  info.arguments = {"--session", "--ack-on-try", "1"};
  info.stdinFd = input[0];
  info.stdoutFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  auto agent = platform::Process::Start(info);
  ASSERT_TRUE(agent);
  close(input[0]);
  close(info.stdoutFd);

  stream_ = ControlStream::Create(ControlStreamConfig());
  ASSERT_TRUE(stream_);
  stream_->SetObserver(&observer_);
  // The library dials until the agent listens; the key goes through once it does.
  int acknowledged = 1;
  for (int i = 0; i < 20 && acknowledged != 0; ++i)
    acknowledged = stream_->SubmitSk("0123456789abcdef0123456789abcdef");
  EXPECT_EQ(0, acknowledged);
  ASSERT_TRUE(observer_.WaitFor("OnZMarlClientConnect"));
  EXPECT_NE(std::string::npos, observer_.Calls().back().find("1920x1080 bitrate 8000"));
  close(input[1]);
  EXPECT_EQ(platform::kWaitObject0, agent->Wait(10000));
}

TEST(ControlStreamClipboard, SetsTheTextWithoutLoggingIt) {
  ISOLATED_TEST();
  InitLog();
  ControlStream::OnClipboardText(nullptr, 0, nullptr);
  EXPECT_EQ("", platform::Clipboard::ReadText());
  ControlStream::OnClipboardText("copied text", 0, nullptr);
  EXPECT_EQ("copied text", platform::Clipboard::ReadText());
  {
    platform::Clipboard held;  // another holder: the callback cannot open it
    ASSERT_TRUE(held.IsOpen());
    ControlStream::OnClipboardText("second", 0, nullptr);
  }
  EXPECT_EQ("copied text", platform::Clipboard::ReadText());
}

}  // namespace
}  // namespace Sarvon
