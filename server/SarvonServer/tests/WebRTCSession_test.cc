// WebRTCConductor over the real WebRTC layer with a plain webrtcbin client, inside a private
// network namespace and with an X display of its own: the client gets the offer and the channel,
// the cursor records of the display's cursor and the
// hidden-cursor record with their bytes, and its command and input records reach the Conductor's
// observer and the recording device library as reports.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/Utility.h"
#include "common/VirtualHidDevice.h"
#include "outside/vhubctl/VhubctlInspect.h"
#include "platform/ThreadMessageQueue.h"
#include "rtc/tests/session/GstAnswerer.h"
#include "rtc/tests/session/PrivateNetwork.h"
#include "server/SarvonServer/CursorProcessor.h"
#include "server/SarvonServer/InputService.h"
#include "server/SarvonServer/VideoProcessor.h"
#include "server/SarvonServer/WebRTCConductor.h"

namespace Sarvon {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs this thread's queue (the WebRTC layer's callbacks) until pred() holds or time is up.
bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    platform::ThreadMessage msg;
    platform::GetMessageFor(&msg, 20);
  }
  return true;
}

class SessionObserver : public WebRTCConductorObserver {
 public:
  explicit SessionObserver(GstAnswerer* client) : client_(client) {}
  void OnLocalSdp(std::string type, std::string sdp) override {
    if (type == "offer")
      offer = sdp;
  }
  void OnLocalCandidate(std::string candidate, int mline, std::string) override {
    client_->AddCandidate(static_cast<unsigned>(mline), candidate);
  }
  void OnIceState(int state) override { iceStates.push_back(state); }
  void OnClientCommand(uint8_t a, uint8_t b, uint8_t c) override {
    commands.push_back(Bytes{a, b, c});
  }

  std::string offer;
  std::vector<int> iceStates;
  std::vector<Bytes> commands;

 private:
  GstAnswerer* client_;
};

// True when the recording device library got a keyboard report whose modifier byte is mods.
bool KeyboardReportWith(uint8_t mods) {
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
      found = device.kind == kVirtualHidKeyboard && report.length > 0 && report.bytes[0] == mods;
  }
  dlclose(vhub);
  return found;
}

TEST(WebRTCSession, CursorRecordsAndInputOverAWebrtcbinClient) {
  if (!InPrivateNetwork())
    GTEST_SKIP() << "no private network namespace";
  std::unique_ptr<InputService> input = InputService::Create();
  ASSERT_TRUE(input);
  input->CreateInput();
  std::unique_ptr<CursorProcessor> cursor = CursorProcessor::Create();
  ASSERT_TRUE(cursor);
  VideoConfig videoConfig;
  videoConfig.width = 320;
  videoConfig.height = 240;
  videoConfig.bitrate = 1000;
  std::unique_ptr<VideoProcessor> video =
      VideoProcessor::CreateFromFolder(GetModuleDirA(), videoConfig);
  ASSERT_TRUE(video);

  GstAnswerer client;
  SessionObserver observer(&client);
  IceSettings settings;
  settings.stunServer = "10.200.0.1";  // nothing answers there: host candidates only
  std::unique_ptr<WebRTCConductor> conductor = WebRTCConductor::Create(settings);
  conductor->SetObserver(&observer);
  conductor->SetInputService(input.get());
  conductor->SetCursorProcessor(cursor.get());
  conductor->SetVideoProcessor(video.get());

  const platform::ThreadId main = platform::GetCurrentThreadId();
  WebRTCConductor* c = conductor.get();
  client.onAnswer = [main, c](const std::string& sdp) {
    platform::PostThreadTask(main, [c, sdp] { c->AddSdp(sdp, "answer"); });
  };
  // The client's candidates come on a GStreamer thread, as the agent's come on the signalling
  // library's thread; early ones are queued until the answer is applied.
  client.onCandidate = [c](unsigned mline, const std::string& candidate) {
    c->AddRemoteCandidate(candidate, static_cast<int>(mline), "");
  };

  ASSERT_TRUE(conductor->StartPeerConnection());
  ASSERT_TRUE(PumpUntil([&] { return !observer.offer.empty(); }, std::chrono::seconds(20)));
  client.SetOffer(observer.offer);
  ASSERT_TRUE(PumpUntil([&] { return !observer.iceStates.empty() && client.channelOpen; },
                        std::chrono::seconds(20)));
  EXPECT_EQ(observer.iceStates, std::vector<int>{0});
  EXPECT_FALSE(client.channelOrdered);
  EXPECT_EQ(client.channelMaxRetransmits, 0);

  // The display's cursor as a PNG record every 15 ms: its header, then the whole image.
  Bytes shape;
  ASSERT_TRUE(PumpUntil(
      [&] {
        shape = client.LastData();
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

  // Hidden: one record 03 and twelve 00, then nothing more from the cursor thread. The channel is
  // unordered, so a record already on its way may land after it; the hidden record is sent again
  // in that case.
  const Bytes hidden{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  bool hiddenLast = false;
  for (int attempt = 0; attempt < 3 && !hiddenLast; ++attempt) {
    conductor->SetCursorHidden(true);
    hiddenLast =
        PumpUntil([&] { return client.LastData() == hidden; }, std::chrono::milliseconds(2000));
  }
  EXPECT_TRUE(hiddenLast);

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
    reported = PumpUntil([] { return KeyboardReportWith(0x01); }, std::chrono::milliseconds(3000));
  }
  EXPECT_TRUE(reported);

  conductor->SetCursorHidden(false);
  conductor->StopPeerConnection();
  EXPECT_FALSE(conductor->connected());
  client.Stop();
}

}  // namespace
}  // namespace Sarvon
