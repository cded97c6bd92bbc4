// One whole session as a user sees it, inside the test's own network namespace: the real server
// started by the stand-in launcher from an install folder of its own, the stand-in agent relaying
// for the browser client page in headless Chromium, the stand-in telemetry service, an X display
// whose picture and input the stand-in video module and device library use, and a PulseAudio
// null sink playing a tone.
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/audio/tests/PulseDaemon.h"
#include "platform/PlatformRoot.h"
#include "rtc/tests/session/ChromiumProcess.h"
#include "tests/e2e/DesktopScene.h"
#include "tests/e2e/InstallFolder.h"
#include "tests/e2e/PageMessage.h"
#include "tests/support/LineProgram.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/TempFolder.h"
#include "tests/support/XvfbServer.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testing_support::LineProgram;

constexpr int kWidth = 640;  // the display the test's Xvfb makes
constexpr int kHeight = 480;
constexpr char kSecret[] = "e2e-telemetry-secret";
constexpr char kLauncherKey[] = "0123456789abcdef0123456789abcdef";
// The server's ICE liveness watchdog reports a silent peer disconnected after 5 s.
constexpr int kLivenessMs = 5000;
// A page's first frames wait for Chromium to start, ICE and DTLS, and the first key frame: a
// second or two on a quiet machine, many times that on one busy with other test programs. The
// bound only ends a failing run; a passing one goes on at the first frames.
constexpr int kFirstFramesMs = 90000;

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

class WholeSessionTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::InPrivateNetwork())
      GTEST_SKIP() << "no private network namespace (needs root)";
    if (!ChromiumProcess::Available())
      GTEST_SKIP() << "no chromium";
    ASSERT_TRUE(folder_.ok());
    MakeInstallFolder();
    std::string error;
    ASSERT_TRUE(xvfb_.Start(&error)) << error;
    setenv("DISPLAY", xvfb_.Display().c_str(), 1);
    scene_ = DesktopScene::Show(xvfb_.Display(), &error);
    ASSERT_TRUE(scene_) << error;
    ASSERT_TRUE(pulse_.Start(&error)) << error;
    setenv("PULSE_SERVER", pulse_.Server().c_str(), 1);
    ASSERT_TRUE(tone_.Start(
        "sh", {"-c",
               "gst-launch-1.0 -q audiotestsrc is-live=true wave=sine freq=440 volume=0.3 "
               "! audio/x-raw,format=S16LE,rate=48000,channels=2 ! fdsink fd=1 "
               "| pacat --raw --format=s16le --rate=48000 --channels=2"}));

    ASSERT_TRUE(telemetry_.Start(bin_ + "/TelemetryService.exe",
                                 {"--secret", kSecret, "--address", "127.0.0.1", "--full-keys"}));
    ASSERT_GE(telemetry_.WaitForText("listening", 10000), 0);
    ASSERT_TRUE(agent_.Start(bin_ + "/SignalAgent.exe",
                             {"--relay", TOLVANE_CLIENT_PAGE_DIR, "--bitrate", "2000"}));
    ASSERT_GE(agent_.WaitForText("listening", 10000), 0);
    // The server's signalling library writes its log in the current folder.
    ASSERT_TRUE(
        launcher_.Start(bin_ + "/Launcher.exe", {bin_ + "/TolvaneServer.exe"}, {}, folder_.path()));
    // The server is up once the agent has acknowledged its session key.
    ASSERT_GE(agent_.WaitForText(R"(sent "{\"sk\")", 20000), 0)
        << Dump(launcher_, "launcher and server");
    // The launcher hands over its session key, as it does after every start.
    ASSERT_TRUE(launcher_.Command(std::string("key ") + kLauncherKey));
  }

  void TearDown() override {
    chromium_.reset();
    launcher_.Stop();
    agent_.Stop();
    telemetry_.Stop();
    tone_.Stop();
    scene_.reset();
    if (HasFailure())
      std::fprintf(stderr, "kept %s\n", folder_.Keep().c_str());
  }

  // The install folder: the programs and libraries, the server's settings, the machine's display.
  void MakeInstallFolder() {
    const std::string size = std::to_string(kWidth) + " " + std::to_string(kHeight);
    bin_ =
        e2e::MakeInstallFolder(folder_.path(), kSecret,
                               "current " + size + " 60\nmode " + size + " 60\nmode 320 240 60\n");
    machine_.emplace(platform::kPlatformRootVariable, e2e::MachineFolder(folder_.path()));
  }

  static std::string Dump(const LineProgram& program, const std::string& what) {
    std::string text = what + ":\n";
    for (const std::string& line : program.Lines())
      text += "  " + line.substr(0, 300) + "\n";
    return text;
  }

  void OpenPage() {
    chromium_ = std::make_unique<ChromiumProcess>();
    // The page hides its addresses behind mDNS names, as a browser on a real network does.
    ASSERT_TRUE(chromium_->Start("http://127.0.0.1:9002/?mdns=1"));
  }

  // Waits for the page's statistics to satisfy pred; the last ones go to *stats.
  bool WaitForStats(const std::function<bool(const Json::Value&)>& pred,
                    int timeoutMs,
                    Json::Value* stats = nullptr) {
    Json::Value found;
    const int line = agent_.WaitForLine(
        [&](const std::string& text) {
          Json::Value message;
          if (!PageMessage(text, "stats", &message))
            return false;
          found = message;
          return pred(message);
        },
        timeoutMs, from_);
    if (stats)
      *stats = found;
    return line >= 0;
  }

  // Asks the page for the picture's colours at these points.
  Json::Value Snapshot(const Json::Value& points) {
    const size_t from = agent_.LineCount();
    Json::Value request;
    request["type"] = "snapshot";
    request["points"] = points;
    Page(request);
    Json::Value snapshot;
    agent_.WaitForLine(
        [&](const std::string& line) { return PageMessage(line, "snapshot", &snapshot); }, 10000,
        from);
    return snapshot;
  }

  void Page(const Json::Value& message) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    ASSERT_TRUE(agent_.Command("page " + Json::writeString(builder, message)));
  }

  testing_support::TempFolder folder_{"e2e-session-"};
  std::optional<testing_support::ScopedEnvironmentVariable> machine_;
  std::string bin_;
  testing_support::XvfbServer xvfb_;
  std::unique_ptr<DesktopScene> scene_;
  testing_audio::PulseDaemon pulse_;
  LineProgram tone_;
  LineProgram telemetry_;
  LineProgram agent_;
  LineProgram launcher_;
  std::unique_ptr<ChromiumProcess> chromium_;
  size_t from_ = 0;  // the agent's lines of the current page start here
};

TEST_F(WholeSessionTest, BrowserSessionFromFirstFrameToTheLaunchersClose) {
  OpenPage();
  Json::Value stats;
  ASSERT_TRUE(WaitForStats(
      [](const Json::Value& s) { return s["dcOpen"].asBool() && s["framesDecoded"].asInt() >= 10; },
      kFirstFramesMs, &stats))
      << Dump(agent_, "agent") << Dump(launcher_, "launcher and server");

  // The client gave only mDNS names for its addresses (Chromium in the namespace gathers no host
  // candidate of its own), and the server dropped them: the session runs on what the browser's
  // checks against the server's candidates found.
  {
    int named = 0;
    std::vector<std::string> others;
    for (const std::string& line : agent_.Lines()) {
      Json::Value candidate;
      if (!PageMessage(line, "candidate", &candidate))
        continue;
      const std::string text = candidate["candidate"].asString();
      if (text.find(".local ") != std::string::npos)
        ++named;
      else if (!text.empty())
        others.push_back(text);
    }
    EXPECT_GE(named, 1);
    EXPECT_TRUE(others.empty()) << others.size() << " candidates with an address, the first "
                                << others.front();
    EXPECT_GE(
        launcher_.WaitForText("remote candidates with a host name for their address dropped", 1000),
        0)
        << Dump(launcher_, "launcher and server");
  }

  // Frames of the size sent, showing what the display shows.
  EXPECT_EQ(stats["frameWidth"].asInt(), kWidth);
  EXPECT_EQ(stats["frameHeight"].asInt(), kHeight);
  {
    Json::Value points(Json::arrayValue);
    for (double y : {0.25, 0.75}) {
      for (double x : {0.25, 0.75}) {
        Json::Value point(Json::arrayValue);
        point.append(x);
        point.append(y);
        points.append(point);
      }
    }
    Json::Value snapshot = Snapshot(points);
    ASSERT_EQ(snapshot["colors"].size(), 4u) << snapshot.toStyledString();
    for (int i = 0; i < 4; ++i) {
      const DesktopScene::Colour& want = DesktopScene::kQuarters[i];
      const Json::Value& got = snapshot["colors"][i];
      // Within what the H.264 coding and the colour conversions change.
      EXPECT_NEAR(got[0].asInt(), want.r, 48) << "quarter " << i;
      EXPECT_NEAR(got[1].asInt(), want.g, 48) << "quarter " << i;
      EXPECT_NEAR(got[2].asInt(), want.b, 48) << "quarter " << i;
    }
  }

  // The tone arrives as Opus.
  EXPECT_TRUE(WaitForStats(
      [](const Json::Value& s) {
        return s["audioPackets"].asInt() >= 50 && s["audioLevel"].asDouble() > 0.01;
      },
      10000, &stats))
      << stats.toStyledString();

  // The pointer's move over a quarter brings its cursor: the record's header holds its hotspot
  // and size, and the PNG follows.
  {
    Json::Value move;
    move["type"] = "move";
    move["fx"] = 0.25;
    move["fy"] = 0.75;
    Page(move);
    std::vector<uint8_t> record;
    EXPECT_TRUE(WaitForStats(
        [&](const Json::Value& s) {
          record = FromHex(s["lastDcIn"].asString());
          // The page shows it as the pointer over the picture.
          return record.size() >= 21 && record[0] == 1 && s["cursor"] == "image";
        },
        10000))
        << "last record of " << record.size() << " bytes";
    if (record.size() >= 21) {
      const std::vector<uint8_t> header(record.begin(), record.begin() + 11);
      EXPECT_EQ(header, (std::vector<uint8_t>{1, DesktopScene::kHotspotX, 0,
                                              DesktopScene::kHotspotY, 0, DesktopScene::kCursorSize,
                                              0, DesktopScene::kCursorSize, 0, 0, 0}));
      EXPECT_EQ(std::vector<uint8_t>(record.begin() + 13, record.begin() + 21),
                (std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    }
  }

  // The page's click lands where it was made, and its key reaches the focused window.
  {
    Json::Value click;
    click["type"] = "click";
    click["fx"] = 0.75;
    click["fy"] = 0.25;
    Page(click);
    DesktopScene::Event press = scene_->WaitFor(DesktopScene::Event::kButtonPress, 10000);
    EXPECT_EQ(press.type, DesktopScene::Event::kButtonPress);
    EXPECT_EQ(press.detail, 1u);
    EXPECT_NEAR(press.x, kWidth * 3 / 4, 2);
    EXPECT_NEAR(press.y, kHeight / 4, 2);

    Json::Value key;
    key["type"] = "key";
    key["code"] = "KeyA";
    key["keyCode"] = 65;
    key["down"] = true;
    Page(key);
    DesktopScene::Event down = scene_->WaitFor(DesktopScene::Event::kKeyPress, 10000);
    EXPECT_EQ(down.type, DesktopScene::Event::kKeyPress);
    EXPECT_EQ(down.detail, scene_->Keycode("a"));
  }

  // A quality request changes the size of the frames.
  {
    Json::Value quality;
    quality["type"] = "quality";
    quality["width"] = 320;
    quality["height"] = 240;
    quality["bitrate"] = 1500;
    Page(quality);
    EXPECT_TRUE(WaitForStats(
        [](const Json::Value& s) {
          return s["frameWidth"].asInt() == 320 && s["frameHeight"].asInt() == 240;
        },
        15000, &stats))
        << stats.toStyledString();
  }

  // Closing the page (A is still held) ends the session on the server within the liveness time,
  // and the held key is released.
  {
    const size_t before = agent_.LineCount();
    chromium_->Kill();
    EXPECT_GE(agent_.WaitForText("page-close", 5000, before), 0);
    EXPECT_GE(agent_.WaitForText("ice_close", kLivenessMs + 5000, before), 0)
        << Dump(agent_, "agent");
    DesktopScene::Event up = scene_->WaitFor(DesktopScene::Event::kKeyRelease, 5000);
    EXPECT_EQ(up.type, DesktopScene::Event::kKeyRelease);
    EXPECT_EQ(up.detail, scene_->Keycode("a"));
    EXPECT_EQ(scene_->KeysDown(), "");
    EXPECT_GE(launcher_.WaitForText("client-disconnected", 5000), 0);
  }

  // A second client gets a session of its own.
  from_ = agent_.LineCount();
  OpenPage();
  EXPECT_TRUE(WaitForStats(
      [](const Json::Value& s) { return s["dcOpen"].asBool() && s["framesDecoded"].asInt() >= 5; },
      kFirstFramesMs, &stats))
      << Dump(agent_, "agent");

  // A client the agent signs out while it holds a key: the session ends at once, without an ICE
  // report, and the key is released all the same.
  {
    Json::Value key;
    key["type"] = "key";
    key["code"] = "KeyB";
    key["keyCode"] = 66;
    key["down"] = true;
    Page(key);
    DesktopScene::Event down = scene_->WaitFor(DesktopScene::Event::kKeyPress, 10000);
    ASSERT_EQ(down.type, DesktopScene::Event::kKeyPress);
    EXPECT_EQ(down.detail, scene_->Keycode("b"));
    ASSERT_TRUE(agent_.Command(R"(send {"type":"PC_signOut"})"));
    DesktopScene::Event up = scene_->WaitFor(DesktopScene::Event::kKeyRelease, 10000);
    EXPECT_EQ(up.type, DesktopScene::Event::kKeyRelease);
    EXPECT_EQ(up.detail, scene_->Keycode("b"));
    EXPECT_EQ(scene_->KeysDown(), "");
  }

  // The telemetry service heard the server's login, its connect with the launcher's key and its
  // bitrate switch.
  EXPECT_GE(telemetry_.WaitForText("login ok", 10000), 0) << Dump(telemetry_, "telemetry");
  EXPECT_GE(telemetry_.WaitForLine(
                [](const std::string& line) {
                  return line.find("apd_server_connect_log") != std::string::npos &&
                         line.find(kLauncherKey) != std::string::npos;
                },
                10000),
            0)
      << Dump(telemetry_, "telemetry");
  EXPECT_GE(telemetry_.WaitForText("apd_bitrate_switch_log", 10000), 0)
      << Dump(telemetry_, "telemetry");

  // The launcher's close request ends the server with 0.
  ASSERT_TRUE(launcher_.Command("close"));
  EXPECT_GE(launcher_.WaitForText("server exited 0", 10000), 0)
      << Dump(launcher_, "launcher and server");
}

}  // namespace
}  // namespace e2e
