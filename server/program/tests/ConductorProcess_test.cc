// The real server program from an install folder, with the real libraries, the stand-in video
// module (showing its test picture: no display here), and the stand-in agent, launcher and
// telemetry service, each case in a machine of its own (the agent's port 9002 is fixed). The test
// plays the client's side of the signalling through the agent.
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "rtc/tests/session/GstAnswerer.h"
#include "telemetry/tests/support/ServiceProcess.h"
#include "tests/support/EventLog.h"
#include "tests/support/FileText.h"
#include "tests/support/IsolatedRun.h"
#include "tests/support/LineProgram.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/ProcessThreads.h"

namespace Sarvon {
namespace {

namespace fs = std::filesystem;
using telemetry_test::ServiceProcess;
using testing_support::LineProgram;

constexpr int kWaitMs = 15000;
// GStreamer's SCTP stack's thread, which ticks every 10 ms while it runs.
constexpr char kSctpTimer[] = "SCTP timer";

// Waits for a line with text at *cursor or later and moves *cursor past it.
bool Next(const LineProgram& program, const std::string& text, int timeoutMs, size_t* cursor) {
  const int index = const_cast<LineProgram&>(program).WaitForText(text, timeoutMs, *cursor);
  if (index < 0)
    return false;
  *cursor = static_cast<size_t>(index) + 1;
  return true;
}

size_t Count(const LineProgram& program, const std::string& text) {
  size_t count = 0;
  for (const std::string& line : program.Lines())
    count += line.find(text) != std::string::npos ? 1 : 0;
  return count;
}

std::string Dump(const LineProgram& program) {
  std::string text;
  for (const std::string& line : program.Lines())
    text += "  | " + line.substr(0, 300) + "\n";
  return text;
}

constexpr char kHandshake[] =
    R"(send {"type":"handshake","from":"client-1","to":"host-1","version":3,"bitrate":8000,)"
    R"("fps":60,"numlock":0,"capslock":0,"deviceState":0,"deviceType":1,"runLevel":0,)"
    R"("channel":"web","endpointType":"browser","appcode":""})";
constexpr char kResolution[] = R"(send {"type":"set_resolution","width":1280,"height":720})";
// The client's WebRTC side: follows what the server sends through the agent and answers each offer
// with a webrtcbin of its own, trickling candidates both ways through the agent.
class ClientPeer {
 public:
  explicit ClientPeer(LineProgram* agent) : agent_(agent), follower_(&ClientPeer::Follow, this) {}
  ~ClientPeer() {
    stopping_ = true;
    follower_.join();
  }

  // The answerer of the latest offer; null before the first.
  GstAnswerer* current() {
    const std::vector<std::shared_ptr<GstAnswerer>> answerers = answerers_.Events();
    return answerers.empty() ? nullptr : answerers.back().get();
  }
  // Waits until the latest offer's data channel is open (it opens on a GStreamer thread, which the
  // log's wait checks for without an event).
  bool WaitConnected(size_t offers) {
    return answerers_.WaitFor(
        [offers](const std::vector<std::shared_ptr<GstAnswerer>>& answerers) {
          return answerers.size() >= offers && answerers.back()->channelOpen;
        },
        kWaitMs);
  }

 private:
  void Send(const Json::Value& message) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    agent_->Command("send " + Json::writeString(builder, message));
  }

  void Follow() {
    size_t next = 0;
    while (!stopping_) {
      const int index = agent_->WaitForLine(
          [](const std::string& line) { return line.rfind("recv ", 0) == 0; }, 100, next);
      if (index < 0)
        continue;
      next = static_cast<size_t>(index) + 1;
      const std::string line = agent_->Lines()[static_cast<size_t>(index)];
      const size_t quote = line.find('"');
      Json::Value text, message;
      Json::CharReaderBuilder builder;
      std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
      const std::string quoted = line.substr(quote == std::string::npos ? 0 : quote);
      std::string errors;
      if (!reader->parse(quoted.data(), quoted.data() + quoted.size(), &text, &errors) ||
          !text.isString()) {
        continue;
      }
      const std::string json = text.asString();
      if (!reader->parse(json.data(), json.data() + json.size(), &message, &errors) ||
          !message.isObject()) {
        continue;
      }
      auto text_of = [&message](const char* key) {
        return message[key].isString() ? message[key].asString() : std::string();
      };
      const std::string type = text_of("type");
      if (type == "sdp" && text_of("typevalue") == "offer") {
        auto answerer = std::make_shared<GstAnswerer>(/*decode=*/false);
        answerer->onAnswer = [this](const std::string& sdp) {
          Json::Value answer;
          answer["type"] = "sdp";
          answer["sdp"] = sdp;
          Send(answer);
        };
        answerer->onCandidate = [this](unsigned mline, const std::string& candidate) {
          Json::Value msg;
          msg["type"] = "candidate";
          msg["candidate"] = candidate;
          msg["sdpMid"] = std::to_string(mline);
          msg["sdpMLineIndex"] = static_cast<int>(mline);
          Send(msg);
        };
        answerer->SetOffer(text_of("sdp"));
        answerers_.Add(std::move(answerer));
      } else if (type == "candidate") {
        const Json::Value& mline = message["sdpMLineIndex"];
        if (GstAnswerer* answerer = current())
          answerer->AddCandidate(mline.isInt() ? static_cast<unsigned>(mline.asInt()) : 0,
                                 text_of("candidate"));
      }
    }
  }

  LineProgram* agent_;
  testing_support::EventLog<std::shared_ptr<GstAnswerer>> answerers_;
  std::atomic<bool> stopping_{false};
  std::thread follower_;
};

class ConductorProcessTest : public testing::Test {
 protected:
  // The install folder (a copy of the program, links to its libraries), its settings, the
  // telemetry services of the three roles and the agent.
  void SetUpMachine() {
    const fs::path bin = testing_support::InstallFolder();
    install_ = fs::path(testing_support::IsolatedFolder()) / "install";
    fs::create_directories(install_ / "log");
    fs::copy_file(bin / "TolvaneServer.exe", install_ / "TolvaneServer.exe");
    for (const char* name :
         {"TolvaneSignalClient.dll", "TolvaneData.dll", "TolvaneAudio.dll", "TolvaneCursor.dll",
          "TolvaneInput.dll", "PadRelay.dll", "vhubctl.dll", "TolvaneVideo.dll"}) {
      fs::create_symlink(bin / name, install_ / name);
    }
    WriteServerIni(0);
    // The library's reconnect after a closed client comes quickly here.
    std::ofstream(install_ / "Signal.ini")
        << "[timing]\nreconnectDelayMs=200\nackWaitMs=2000\nfallbackDelayMs=800\n";
    for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
      telemetry_.push_back(std::make_unique<ServiceProcess>(address, 18307));
      ASSERT_TRUE(telemetry_.back()->ready()) << address;
    }
    agent_ = std::make_unique<LineProgram>();
    // Whole keys: the test follows the server's key from the agent to the server's log.
    ASSERT_TRUE(
        agent_->Start((bin / "SignalAgent.exe").string(), {"--ack-on-try", "1", "--full-keys"}));
    size_t cursor = 0;
    ASSERT_TRUE(Next(*agent_, "listening 9002", kWaitMs, &cursor));
  }

  // Section names are matched without regard to case: the server's and the telemetry library's
  // keys share one section.
  void WriteServerIni(int region) {
    std::ofstream(install_ / "Server.ini")
        << "[config]\r\nRegion=" << region
        << "\r\nOmrixProductionHost=127.0.0.2\r\nOmrixTestHost=127.0.0.3\r\n"
           "OmrixOverseasHost=127.0.0.4\r\nOmrixSignSecret="
        << telemetry_test::kTestSecret << "\r\n";
  }

  // The server's log files, one after the other.
  std::string LogText() const {
    std::string text;
    for (const auto& entry : fs::directory_iterator(install_ / "log"))
      text += testing_support::ReadFileText(entry.path().string());
    return text;
  }

  std::string ServerPath() const { return (install_ / "TolvaneServer.exe").string(); }

  // Waits until the production role's service (where the library logs in by default) has
  // received count reports with the text.
  bool WaitForReport(const std::string& text, size_t count) const {
    size_t cursor = 0;
    for (size_t i = 0; i < count; ++i) {
      if (!telemetry_[0]->lines().WaitForText(text, kWaitMs, &cursor))
        return false;
    }
    return true;
  }

  // Plays the client's handshake and resolution choice; true once the server's offer has reached
  // the agent and its peer has started. *agentCursor moves past the offer.
  bool ConnectClient(const LineProgram& server, size_t* agentCursor, size_t* serverCursor) {
    agent_->Command(kHandshake);
    if (!Next(*agent_, "negotiated_resolution", kWaitMs, agentCursor))
      return false;
    agent_->Command(kResolution);
    if (!Next(*agent_, "offer", kWaitMs, agentCursor))
      return false;
    return Next(server, "DoZMarlPeerAuthed apply cached quality: bitrate=8000 fps=60", kWaitMs,
                serverCursor);
  }

  fs::path install_;
  std::vector<std::unique_ptr<ServiceProcess>> telemetry_;
  std::unique_ptr<LineProgram> agent_;
};

// Without a launcher: every component in its order, the session key made and submitted (the log
// shows 8 of its characters), the telemetry login, and no launcher link.
TEST_F(ConductorProcessTest, StartsItsComponentsInOrderAndSubmitsASessionKey) {
  ISOLATED_TEST();
  SetUpMachine();
  LineProgram server;
  ASSERT_TRUE(server.Start(ServerPath(), {}));
  const LineProgram& out = server;

  size_t cursor = 0;
  for (const char* line :
       {"[INFO]Tolvane server started. ", "[INFO]Create input service success.",
        "[INFO]Create cursor capture success.", "[INFO]Create sarvon conductor success.",
        "[INFO]Create zmarl conductor success.",
        "[INFO]current display frequence 60 Hz. video work at 60 Hz. ",
        "[INFO]Create video processor success, width : 1920, height : 1080.",
        "[INFO]Create audio capture success.", "[INFO]create conduct success. "}) {
    ASSERT_TRUE(Next(out, line, kWaitMs, &cursor)) << line << "\n" << Dump(out);
  }
  // The process monitor's thread starts with the conductor and logs on its own, so its line
  // comes after the conductor was made, in any order with the main thread's lines after that.
  size_t monitorCursor = cursor;
  for (const char* line : {"[INFO]conductor started. ", "[INFO]generate session key "})
    ASSERT_TRUE(Next(out, line, kWaitMs, &cursor)) << line << "\n" << Dump(out);
  EXPECT_TRUE(
      Next(out, "[INFO]3D process monitor can not find cfg file : 2. ", kWaitMs, &monitorCursor))
      << Dump(out);
  EXPECT_EQ(Count(out, "management"), 0u);  // no launcher, no link

  const int submittedAt = agent_->WaitForText("submit_sk", kWaitMs);
  ASSERT_GE(submittedAt, 0);
  const std::string submitted = agent_->Lines()[static_cast<size_t>(submittedAt)];
  std::smatch key;
  ASSERT_TRUE(std::regex_search(submitted, key, std::regex(R"(\\"sk\\" : \\"([0-9a-f]{32})\\")")))
      << submitted;
  const std::string full = key[1];
  EXPECT_EQ(Count(out, "generate session key " + full.substr(0, 8) + ". "), 1u) << Dump(out);
  EXPECT_EQ(Count(out, full), 0u);
  EXPECT_TRUE(WaitForReport("login ok", 1));
}

// A client's quality request with a frame rate the capture clock cannot run at is refused with
// one line and changes nothing; the server lives on and takes the next request in range.
TEST_F(ConductorProcessTest, AClientsFrameRateOutOfRangeIsRefusedAndTheServerLivesOn) {
  ISOLATED_TEST();
  SetUpMachine();
  LineProgram server;
  ASSERT_TRUE(server.Start(ServerPath(), {}));
  size_t cursor = 0;
  size_t agentCursor = 0;
  ASSERT_TRUE(Next(*agent_, "submit_sk", kWaitMs, &agentCursor));
  // The peer starts, and with it its capture clock, at the cached 60 frames a second.
  ASSERT_TRUE(ConnectClient(server, &agentCursor, &cursor)) << Dump(server) << Dump(*agent_);
  // The library takes quality requests once the client has sent a candidate.
  agent_->Command(R"(send {"type":"candidate","candidate":"candidate:1 1 udp 2122260223 )"
                  R"(192.0.2.1 40001 typ host","sdpMid":"0","sdpMLineIndex":0})");
  ASSERT_TRUE(Next(server, "queuing candidate", kWaitMs, &cursor)) << Dump(server);

  agent_->Command(
      R"(send {"type":"client_set_quality","width":0,"height":0,"bitrate":0,"fps":2000000000})");
  ASSERT_TRUE(Next(server,
                   "[WARN]refused quality request 0x0 bitrate 0 fps 2000000000: takes sizes "
                   "0..16384, bitrate 0..2147483, fps 0..240",
                   kWaitMs, &cursor))
      << Dump(server);
  agent_->Command(
      R"(send {"type":"client_set_quality","width":0,"height":0,"bitrate":0,"fps":30})");
  ASSERT_TRUE(Next(server, "[WARN]change fps 30", kWaitMs, &cursor)) << Dump(server);
  EXPECT_EQ(Count(server, "change fps 2000000000"), 0u);
  EXPECT_EQ(Count(server, "refused "), 1u);
  EXPECT_EQ(server.WaitExit(0), -1000) << "the server ended\n" << Dump(server);
}

// Through the launcher: a whole client session from handshake to the agent's close, quality
// requests under both regions' limits, TURN lists from both sides, the launcher's key, and a
// second client after the first; the launcher's close request ends the server with 0.
TEST_F(ConductorProcessTest, ClientSessionsDriveTheServer) {
  ISOLATED_TEST();
  // ICE leaves loopback out: the peers meet on a veth pair of a network of their own.
  std::string why;
  if (!testing_support::EnterPrivateNetwork(&why,
                                            testing_support::NetworkLinks::kLoopbackAndVethPair))
    GTEST_SKIP() << why;
  SetUpMachine();
  GstAnswerer::InitGStreamer();
  ClientPeer client(agent_.get());
  // The launcher's group holds the server it starts: ending it ends both.
  LineProgram launcher;
  ASSERT_TRUE(launcher.Start(testing_support::InstallFolder() + "/Launcher.exe", {ServerPath()}));
  const LineProgram& out = launcher;  // the server's console comes through the launcher's
  size_t cursor = 0;
  ASSERT_TRUE(Next(out, "start-status window=", kWaitMs, &cursor)) << Dump(out);
  EXPECT_EQ(Count(out, "create management succes. "), 1u);

  // The first client: its peer starts, the heart beats and Running.ini counts it connected.
  size_t agentCursor = 0;
  ASSERT_TRUE(Next(*agent_, "submit_sk", kWaitMs, &agentCursor));
  // Until then the server waits without SCTP.
  const pid_t server = testing_support::ChildNamed(launcher.pid(), "TolvaneServer");
  ASSERT_GT(server, 0);
  EXPECT_EQ(testing_support::ThreadsNamed(server, kSctpTimer), 0);
  ASSERT_TRUE(ConnectClient(out, &agentCursor, &cursor)) << Dump(out) << Dump(*agent_);
  ASSERT_TRUE(client.WaitConnected(1)) << Dump(out);
  ASSERT_TRUE(Next(out, "OnIceConnectionChange:", kWaitMs, &cursor));
  for (int beat = 0; beat < 2; ++beat)
    ASSERT_TRUE(Next(out, "[sarvon]set heart event", kWaitMs, &cursor));
  EXPECT_NE(testing_support::ReadFileText((install_ / "Running.ini").string()).find("connected=1"),
            std::string::npos);

  // Bitrate requests under the limits of each region.
  struct Case {
    int region;
    int request;
    int applied;
    const char* warning;  // nullptr: none
  } cases[] = {
      {0, 20000, 10000, "bitrate overload 20000, change to max 10Mbps"},
      {0, 500, 2000, "bitrate too small 500 ,change to 2Mbps. "},
      {0, -5, 2000, nullptr},
      {0, 6000, 6000, nullptr},
      {65, 60000, 50000, "bitrate overseas overload 60000, change to max 50Mbps"},
      {65, 1500, 2000, "bitrate overseas overload too small 1500 ,change to 2Mbps. "},
      {65, -5, -5, nullptr},
  };
  size_t switches = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    WriteServerIni(c.region);
    agent_->Command(R"(send {"type":"change_rate","bitrate":)" + std::to_string(c.request) + "}");
    size_t before = cursor;
    ASSERT_TRUE(
        Next(out, "try to change bitrate to " + std::to_string(c.applied) + ". ", kWaitMs, &cursor))
        << Dump(out);
    if (c.warning) {
      EXPECT_TRUE(Next(out, c.warning, 0, &before));
    }
    ASSERT_TRUE(Next(out, "[WEBRTC] change bitrate to " + std::to_string(c.applied) + ". ", kWaitMs,
                     &cursor));
    ++switches;
  }
  EXPECT_TRUE(WaitForReport("apd_bitrate_switch_log", switches)) << telemetry_[0]->lines().Dump();

  // TURN lists: the agent's, then the launcher's with an empty piece, which is skipped.
  agent_->Command(R"(send {"type":"turn_servers","data":[{"realip":"10.0.0.1","port":3478},)"
                  R"({"realip":"10.0.0.2","port":3479}]})");
  ASSERT_TRUE(Next(out, "turn size 2. ", kWaitMs, &cursor)) << Dump(out);
  ASSERT_TRUE(Next(out, "recv turns from daemon 10.0.0.2:3479. ", kWaitMs, &cursor));
  launcher.Command("turns 10.0.0.3:1;;10.0.0.4:2");
  ASSERT_TRUE(Next(out, "turn size 3. ", kWaitMs, &cursor)) << Dump(out);
  ASSERT_TRUE(Next(out, "recv turns from daemon 10.0.0.4:2. ", kWaitMs, &cursor));
  EXPECT_EQ(Count(out, "recv turns from daemon . "), 0u);

  // The launcher's key goes to the agent whole, to the log shortened, to telemetry as kind 1.
  launcher.Command("key 0123456789abcdef");
  ASSERT_TRUE(Next(out, "recv sk from launcher 01234567. ", kWaitMs, &cursor)) << Dump(out);
  ASSERT_TRUE(Next(*agent_, R"(\"sk\" : \"0123456789abcdef\")", kWaitMs, &agentCursor));
  EXPECT_TRUE(WaitForReport("apd_server_connect_log", 1));
  EXPECT_EQ(LogText().find("0123456789"), std::string::npos);

  // The client vanishes (the agent reports its peer gone): the peer stops once, the launcher
  // hears of it, and the heart stops beating.
  client.current()->Stop();
  agent_->Command(R"(send {"type":"PC_disconnect"})");
  ASSERT_TRUE(Next(out, "client [0] signal closed . ", kWaitMs, &cursor)) << Dump(out);
  ASSERT_TRUE(Next(out, "client-disconnected window=", kWaitMs, &cursor)) << Dump(out);
  ASSERT_TRUE(Next(out, "DoZMarlPeerClosed: peer of client session 1 stopped.", kWaitMs, &cursor))
      << Dump(out);
  // The peer's data channel has gone; the SCTP stack held up with the peer stays, with its one
  // timer thread.
  EXPECT_EQ(testing_support::ThreadsNamed(server, kSctpTimer), 1);
  size_t afterStop = out.LineCount();
  EXPECT_FALSE(Next(out, "[sarvon]set heart event", 1500, &afterStop));

  // A second client after the first: a new session, a new peer.
  ASSERT_TRUE(ConnectClient(out, &agentCursor, &cursor)) << Dump(out) << Dump(*agent_);
  ASSERT_TRUE(client.WaitConnected(2)) << Dump(out);
  ASSERT_TRUE(Next(out, "[sarvon]set heart event", kWaitMs, &cursor));
  EXPECT_EQ(Count(out, "DoZMarlPeerClosed"), 1u);

  // The close ends the libraries' threads before the process: the shut-down steps return.
  launcher.Command("close");
  ASSERT_TRUE(Next(out, "signalling control released, telemetry session ended. ", kWaitMs, &cursor))
      << Dump(out);
  ASSERT_TRUE(Next(out, "server exited 0", kWaitMs, &cursor)) << Dump(out);
}

}  // namespace
}  // namespace Sarvon
