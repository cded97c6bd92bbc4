// WebRTCConductor over the real WebRTC layer with a plain webrtcbin client, inside a private
// network namespace and with an X display of its own: the client gets the offer and the channel,
// the cursor records of the display's cursor and the
// hidden-cursor record with their bytes, and its command and input records reach the Conductor's
// observer and the recording device library as reports.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Utility.h"
#include "common/VirtualHidDevice.h"
#include "outside/vhubctl/VhubctlInspect.h"
#include "platform/ThreadMessageQueue.h"
#include "rtc/tests/session/ChromiumProcess.h"
#include "rtc/tests/session/GstAnswerer.h"
#include "rtc/tests/session/TestRelay.h"
#include "server/core/CursorProcessor.h"
#include "server/core/InputService.h"
#include "server/core/VideoProcessor.h"
#include "server/webrtc/WebRTCConductor.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/Wait.h"

namespace Sarvon {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs this thread's queue (the WebRTC layer's callbacks) until pred() holds or time is up.
bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  return testing_support::WaitUntil(pred, static_cast<int>(timeout.count()), [] {
    platform::ThreadMessage msg;
    platform::GetMessageFor(&msg, 20);
  });
}

class SessionObserver : public WebRTCConductorObserver {
 public:
  void OnLocalSdp(std::string type, std::string sdp) override {
    if (type == "offer")
      offer = sdp;
  }
  void OnLocalCandidate(std::string candidate, int mline, std::string mid) override {
    onCandidate(candidate, mline, mid);
  }
  void OnIceState(IceReport state) override { iceStates.push_back(state); }
  void OnClientCommand(uint8_t a, uint8_t b, uint8_t c) override {
    commands.push_back(Bytes{a, b, c});
  }

  std::string offer;
  std::vector<int> iceStates;
  std::vector<Bytes> commands;
  std::function<void(const std::string&, int, const std::string&)> onCandidate;
};

// True when the recording device library got a keyboard report whose modifier byte is mods and,
// when key is not 0, that holds the HID usage key.
bool KeyboardReportWith(uint8_t mods, uint8_t key) {
  void* vhub = dlopen((GetModuleDirA() + "vhubctl.dll").c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!vhub)
    return false;
  auto count = reinterpret_cast<VhubReportCountFn>(dlsym(vhub, "vhubctl_report_count"));
  auto at = reinterpret_cast<VhubReportAtFn>(dlsym(vhub, "vhubctl_report_at"));
  auto deviceAt = reinterpret_cast<VhubDeviceAtFn>(dlsym(vhub, "vhubctl_device_at"));
  bool found = false;
  for (uint64_t i = 0; count && at && deviceAt && i < count() && !found; ++i) {
    VhubReportInfo report{};
    VhubDeviceInfo device{};
    if (at(i, &report) == 0 && deviceAt(static_cast<int>(report.device_id) - 1, &device) == 0)
      found = device.kind == kVirtualHidKeyboard && report.length > 2 && report.bytes[0] == mods &&
              (key == 0 || std::find(report.bytes + 2, report.bytes + report.length, key) !=
                               report.bytes + report.length);
  }
  dlclose(vhub);
  return found;
}

// The libraries of the program's folder and a conductor wired to them as the Conductor does.
class WebRTCSessionTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::InPrivateNetwork())
      GTEST_SKIP() << "no private network namespace";
    input_ = InputService::Create();
    ASSERT_TRUE(input_);
    input_->CreateInput();
    cursor_ = CursorProcessor::Create();
    ASSERT_TRUE(cursor_);
    VideoConfig videoConfig;
    videoConfig.width = 320;
    videoConfig.height = 240;
    videoConfig.bitrate = 1000;
    video_ = VideoProcessor::CreateFromFolder(GetModuleDirA(), videoConfig);
    ASSERT_TRUE(video_);
    IceSettings settings;
    settings.stunServer = "10.200.0.1";  // nothing answers there: host candidates only
    conductor_ = WebRTCConductor::Create(settings);
    conductor_->SetInputService(input_.get());
    conductor_->SetCursorProcessor(cursor_.get());
    conductor_->SetVideoProcessor(video_.get());
  }
  void TearDown() override {
    if (conductor_) {
      conductor_->SetCursorHidden(false);
      conductor_->StopPeerConnection();
    }
  }

  // Waits for the display's cursor as a PNG record (header, length, signature).
  void ExpectPngCursorRecord(const std::function<Bytes()>& last) {
    Bytes shape;
    ASSERT_TRUE(PumpUntil(
        [&] {
          shape = last();
          return shape.size() > 13 && shape[0] == 1;
        },
        std::chrono::seconds(10)))
        << "last record of " << shape.size() << " bytes";
    EXPECT_EQ(shape[11] | (shape[12] << 8), static_cast<int>((shape.size() - 13) & 0xFFFF));
    EXPECT_EQ(Bytes(shape.begin() + 13, shape.begin() + 21),
              (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    EXPECT_GT(shape[5] | (shape[6] << 8), 0);  // width
    EXPECT_GT(shape[7] | (shape[8] << 8), 0);  // height
    EXPECT_EQ(Bytes(shape.begin() + 9, shape.begin() + 11), (Bytes{0, 0}));
  }

  // Hidden: one record 03 and twelve 00, then nothing more from the cursor thread. The channel is
  // unordered, so a record already on its way may land after it; it is sent again in that case.
  void ExpectHiddenRecordLast(const std::function<Bytes()>& last) {
    const Bytes hidden{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    bool hiddenLast = false;
    for (int attempt = 0; attempt < 3 && !hiddenLast; ++attempt) {
      conductor_->SetCursorHidden(true);
      hiddenLast = PumpUntil([&] { return last() == hidden; }, std::chrono::milliseconds(2000));
    }
    EXPECT_TRUE(hiddenLast);
  }

  std::unique_ptr<InputService> input_;
  std::unique_ptr<CursorProcessor> cursor_;
  std::unique_ptr<VideoProcessor> video_;
  std::unique_ptr<WebRTCConductor> conductor_;
};

TEST_F(WebRTCSessionTest, CursorRecordsAndInputOverAWebrtcbinClient) {
  GstAnswerer client;
  SessionObserver observer;
  observer.onCandidate = [&client](const std::string& candidate, int mline, const std::string&) {
    client.AddCandidate(static_cast<unsigned>(mline), candidate);
  };
  conductor_->SetObserver(&observer);
  const platform::ThreadId main = platform::GetCurrentThreadId();
  WebRTCConductor* c = conductor_.get();
  client.onAnswer = [main, c](const std::string& sdp) {
    platform::PostThreadTask(main, [c, sdp] { c->AddSdp(sdp, "answer"); });
  };
  // The client's candidates come on a GStreamer thread, as the agent's come on the signalling
  // library's thread; early ones are queued until the answer is applied.
  client.onCandidate = [c](unsigned mline, const std::string& candidate) {
    c->AddRemoteCandidate(candidate, static_cast<int>(mline), "");
  };

  ASSERT_TRUE(conductor_->StartPeerConnection());
  ASSERT_TRUE(PumpUntil([&] { return !observer.offer.empty(); }, std::chrono::seconds(20)));
  client.SetOffer(observer.offer);
  ASSERT_TRUE(PumpUntil([&] { return !observer.iceStates.empty() && client.channelOpen; },
                        std::chrono::seconds(20)));
  EXPECT_EQ(observer.iceStates, std::vector<int>{0});
  EXPECT_FALSE(client.channelOrdered);
  EXPECT_EQ(client.channelMaxRetransmits, 0);

  ExpectPngCursorRecord([&] { return client.LastData(); });
  ExpectHiddenRecordLast([&] { return client.LastData(); });

  // The stand-in video module's H.264 and a captured tone (10 ms frames of 48 kHz stereo PCM, as
  // the audio library delivers them through the session's audio device) both decode at the
  // client.
  std::atomic<bool> playing{true};
  std::thread tone([&] {
    std::vector<uint8_t> frame(1920);
    for (int n = 0; playing; ++n) {
      for (int i = 0; i < 480; ++i) {
        const double t = (n * 480 + i) / 48000.0;
        const int16_t sample = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * t));
        for (int channel = 0; channel < 2; ++channel) {
          frame[4 * i + 2 * channel] = static_cast<uint8_t>(sample & 0xFF);
          frame[4 * i + 2 * channel + 1] = static_cast<uint8_t>((sample >> 8) & 0xFF);
        }
      }
      c->OnAudioFrame(48000, static_cast<int>(frame.size()), frame.data());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the capture's own pace
    }
  });
  const bool media = PumpUntil([&] { return client.audioBuffers >= 5 && client.videoFrames >= 5; },
                               std::chrono::seconds(20));
  playing = false;
  tone.join();
  EXPECT_TRUE(media) << client.audioBuffers << " audio buffers, " << client.videoFrames
                     << " video frames decoded";

  // A command goes to the observer; a 21-byte input record with left Ctrl held becomes a
  // keyboard report.
  ASSERT_TRUE(client.SendData({9, 9, 9, 1, 2, 3}));
  ASSERT_TRUE(PumpUntil([&] { return !observer.commands.empty(); }, std::chrono::seconds(5)));
  EXPECT_EQ(observer.commands[0], (Bytes{1, 2, 3}));
  Bytes record(21, 0);
  record[12] = 0x01;
  bool reported = false;
  for (int attempt = 0; attempt < 3 && !reported; ++attempt) {
    ASSERT_TRUE(client.SendData(record));
    reported =
        PumpUntil([] { return KeyboardReportWith(0x01, 0); }, std::chrono::milliseconds(3000));
  }
  EXPECT_TRUE(reported);

  conductor_->StopPeerConnection();
  EXPECT_FALSE(conductor_->connected());
  client.Stop();
}

// Headless Chromium through the test relay and the client page (outside/client): the page's own
// keyboard input reaches the device library.
TEST_F(WebRTCSessionTest, ChromiumReceivesCursorRecordsAndItsInputBecomesReports) {
  if (!ChromiumProcess::Available())
    GTEST_SKIP() << "no chromium";
  SessionObserver observer;
  Json::Value stats;
  TestRelay relay(TOLVANE_CLIENT_PAGE_DIR, [&](const std::string& text) {
    Json::Value msg;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &msg, &errors) || !msg.isObject())
      return;
    const std::string type = msg["type"].asString();
    if (type == "answer")
      conductor_->AddSdp(msg["sdp"].asString(), "answer");
    else if (type == "candidate")
      conductor_->AddRemoteCandidate(msg["candidate"].asString(), msg["sdpMLineIndex"].asInt(),
                                     msg["sdpMid"].asString());
    else if (type == "stats")
      stats = msg;
  });
  ASSERT_TRUE(relay.Start("10.200.0.1", 8090));
  auto send = [&relay](const Json::Value& msg) {
    return relay.Send(Json::writeString(Json::StreamWriterBuilder(), msg));
  };
  observer.onCandidate = [&](const std::string& candidate, int mline, const std::string& mid) {
    Json::Value msg;
    msg["type"] = "candidate";
    msg["candidate"] = candidate;
    msg["sdpMid"] = mid;
    msg["sdpMLineIndex"] = mline;
    send(msg);
  };
  conductor_->SetObserver(&observer);

  ChromiumProcess chromium;
  ASSERT_TRUE(chromium.Start("http://10.200.0.1:8090/index.html?ws=ws://10.200.0.1:8090/ws"));
  ASSERT_TRUE(PumpUntil([&] { return relay.connected(); }, std::chrono::seconds(20)))
      << "the page did not connect";
  ASSERT_TRUE(conductor_->StartPeerConnection());
  ASSERT_TRUE(PumpUntil([&] { return !observer.offer.empty(); }, std::chrono::seconds(20)));
  Json::Value offer;
  offer["type"] = "offer";
  offer["sdp"] = observer.offer;
  ASSERT_TRUE(send(offer));
  ASSERT_TRUE(PumpUntil([&] { return !observer.iceStates.empty() && stats["dcOpen"].asBool(); },
                        std::chrono::seconds(20)))
      << Json::writeString(Json::StreamWriterBuilder(), stats);
  EXPECT_EQ(observer.iceStates, std::vector<int>{0});

  // The page shows the first 64 bytes of the last message as hex.
  auto last = [&] {
    Bytes bytes;
    const std::string hex = stats["lastDcIn"].asString();
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
  };
  auto header = [&] {
    Bytes bytes = last();
    if (bytes.size() > 13) {
      // Only the first 64 bytes are shown: give the length the record says it has.
      const size_t length = bytes[11] | (bytes[12] << 8);
      bytes.resize(13 + std::max<size_t>(length, 8));
    }
    return bytes;
  };
  ExpectPngCursorRecord(header);
  ExpectHiddenRecordLast(last);

  // The page's keyboard, mouse and wheel check: 'A' held with CapsLock on becomes a keyboard
  // report with the HID usage of A (0x04).
  Json::Value check;
  check["type"] = "input-check";
  ASSERT_TRUE(send(check));
  EXPECT_TRUE(PumpUntil([] { return KeyboardReportWith(0x00, 0x04); }, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace Sarvon
