// VideoProcessor against the real stand-in TolvaneVideo.dll: what it hands the module, what it
// keeps when the module refuses, the events it posts to the report thread, and the frames it
// pulls (decoded, and under an Xvfb compared with a picture drawn on the root window).
#include "server/core/VideoProcessor.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/Log.h"
#include "platform/ThreadMessageQueue.h"
#include "rtc/testing/media/OpenH264Decoder.h"
#include "server/core/ReportMessages.h"
#include "server/core/tests/support/StandInVideo.h"
#include "tests/support/TempFolder.h"
#include "tests/support/XvfbServer.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>

namespace Sarvon {
namespace {

using video_test::InstallFolder;
using video_test::StandInVideo;

VideoConfig SmallConfig() {
  VideoConfig config;
  config.autoBitrate = 1;
  config.bitrate = 4000;
  config.width = 320;
  config.height = 240;
  config.word4 = 5;
  config.fps = 30;
  config.format = 2;
  config.word7 = 9;
  return config;
}

std::vector<int> Fields(const VideoParams& p) {
  return {p.width, p.height, p.format, p.bitrate, p.autoBitrate,
          p.fps,   p.word4,  p.word7,  p.reserved};
}

class VideoProcessorTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(module_.ok());
    module_.Reset();
    unsetenv("DISPLAY");  // the test pattern unless a test starts its own display
    InitLog();
  }
  void TearDown() override { module_.Reset(); }

  std::unique_ptr<VideoProcessor> Make(const VideoConfig& config = SmallConfig()) {
    return VideoProcessor::CreateFromFolder(InstallFolder(), config);
  }

  // One access unit of the processor, or an empty vector.
  std::vector<uint8_t> Pull(VideoProcessor* processor, int kind, EncodeRequest* request) {
    buffer_.resize(kVideoFrameCapacity);
    *request = EncodeRequest{};
    request->frameKind = kind;
    request->buffer = buffer_.data();
    int arg = 0;
    if (processor->GetEncodedFrame(request, 0, &arg) != 0)
      return {};
    return std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + request->size);
  }

  StandInVideo module_;
  std::vector<uint8_t> buffer_;
};

TEST_F(VideoProcessorTest, CreationHandsTheModuleItsParametersInFieldOrder) {
  auto processor = Make();
  ASSERT_TRUE(processor);
  const TolvaneVideoState state = module_.State();
  EXPECT_EQ(1, state.inits);
  EXPECT_EQ(1, state.creates);
  EXPECT_EQ((std::vector<int>{320, 240, 2, 4000, 1, 30, 5, 9, 0}), Fields(state.created));
  EXPECT_EQ(4000, processor->GetBitrate());
  EXPECT_EQ(9, processor->GetConfig().word7);
}

// Each way creation fails, with the line it logs.
TEST_F(VideoProcessorTest, CreationFailuresAreLoggedAndGiveNoProcessor) {
  testing_support::TempFolder empty("video-empty-");
  ASSERT_TRUE(empty.ok());
  struct Case {
    const char* name;
    std::string folder;
    const char* failCall;
    std::string logged;
  };
  const Case cases[] = {
      {"no module", empty.path(), nullptr,
       "load video module failed. module=TolvaneVideo.dll err=126"},
      {"relative folder", "bin", nullptr,
       "load video module failed. module=TolvaneVideo.dll err=126"},
      {"no UninitSarvonVideo", TOLVANE_INIT_ONLY_VIDEO_DIR, nullptr,
       "resolve video module exports failed. module=TolvaneVideo.dll"},
      {"null handle", InstallFolder(), "InitSarvonVideo",
       "InitSarvonVideo failed. module=TolvaneVideo.dll"},
      {"processor refused", InstallFolder(), "CreateVideoProcessor",
       "CreateVideoProcessor failed. module=TolvaneVideo.dll err=5 width=320 height=240 fps=30 "
       "bitrate=4000 format=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    module_.Reset();
    if (c.failCall)
      module_.Fail(c.failCall, 5);
    testing::internal::CaptureStdout();
    auto processor = VideoProcessor::CreateFromFolder(c.folder, SmallConfig());
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(processor);
    EXPECT_NE(std::string::npos, out.find(c.logged)) << out;
  }
}

TEST_F(VideoProcessorTest, RefusedReconfigurationKeepsParametersButBitrateAndFpsStay) {
  auto processor = Make();
  ASSERT_TRUE(processor);
  module_.Fail("Reconfigure", 5);
  VideoConfig bigger = SmallConfig();
  bigger.width = 640;
  bigger.height = 480;
  EXPECT_EQ(5, processor->Reconfigure(bigger));
  EXPECT_EQ(320, processor->GetParams().width);
  EXPECT_EQ(5, processor->SetFps(60));
  EXPECT_EQ(60, processor->GetParams().fps);
  EXPECT_EQ(5, processor->SetBitrate(2500));
  EXPECT_EQ(2500, processor->GetBitrate());

  module_.Fail("Reconfigure", 0);
  bigger.word4 = 77;  // word4 is not taken from a reconfiguration
  bigger.fps = 30;
  EXPECT_EQ(0, processor->Reconfigure(bigger));
  EXPECT_EQ((std::vector<int>{640, 480, 2, 4000, 1, 30, 5, 9, 0}), Fields(processor->GetParams()));
  EXPECT_EQ((std::vector<int>{640, 480, 2, 4000, 1, 30, 5, 9, 0}), Fields(module_.State().current));
  EXPECT_EQ(320, processor->GetConfig().width);  // the creation's configuration stays

  // Accepted changes of rate and bitrate reach the module's encoder.
  EXPECT_EQ(0, processor->SetBitrate(1500));
  EXPECT_EQ(0, processor->SetFps(60));
  EXPECT_EQ(1500, module_.State().current.bitrate);
  EXPECT_EQ(60, module_.State().current.fps);
}

// Values refused before the module sees them; the old parameters stay.
TEST_F(VideoProcessorTest, BadFrameRatesAndSizesAreRefused) {
  auto processor = Make();
  ASSERT_TRUE(processor);
  EXPECT_EQ(VideoProcessor::kRefused, processor->SetFps(0));
  EXPECT_EQ(VideoProcessor::kRefused, processor->SetFps(-30));
  struct Case {
    int width, height, fps;
  };
  for (const Case c :
       {Case{0, 240, 30}, Case{320, -2, 30}, Case{20000, 240, 30}, Case{320, 240, 0}}) {
    VideoConfig config = SmallConfig();
    config.width = c.width;
    config.height = c.height;
    config.fps = c.fps;
    EXPECT_EQ(VideoProcessor::kRefused, processor->Reconfigure(config))
        << c.width << "x" << c.height;
    EXPECT_FALSE(VideoProcessor::CreateFromFolder(InstallFolder(), config));
  }
  EXPECT_EQ(0, module_.State().reconfigures);
  EXPECT_EQ((std::vector<int>{320, 240, 2, 4000, 1, 30, 5, 9, 0}), Fields(processor->GetParams()));
}

TEST_F(VideoProcessorTest, ModuleEventsReachTheReportThreadAndAreNotFormats) {
  auto processor = Make();
  ASSERT_TRUE(processor);
  platform::ThreadId reportThread = 0;
  std::vector<platform::ThreadMessage> received;
  std::promise<void> ready;
  std::thread report([&] {
    reportThread = platform::GetCurrentThreadId();
    ready.set_value();
    platform::ThreadMessage msg;
    while (platform::GetMessageFor(&msg, 10000) && msg.message != platform::kWmQuit)
      received.push_back(msg);
  });
  ready.get_future().wait();
  processor->SetNotifyThread(reportThread);

  testing::internal::CaptureStdout();
  EXPECT_EQ(0, module_.RaiseEvent(7, "encoder %s%n lost"));
  std::fflush(stdout);
  EXPECT_NE(std::string::npos,
            testing::internal::GetCapturedStdout().find("[7]encoder %s%n lost \n"));
  // An event for a processor that is gone is dropped, not posted.
  processor.reset();
  EXPECT_EQ(0, module_.RaiseEvent(8, "late"));
  platform::PostThreadMessage(reportThread, platform::kWmQuit, 0, 0);
  report.join();
  ASSERT_EQ(1u, received.size());
  EXPECT_EQ(static_cast<uint32_t>(ReportMessage::WM_VIDEO_ERROR), received[0].message);
  EXPECT_EQ(1127u, received[0].message);
  EXPECT_EQ(7u, received[0].wParam);
  EXPECT_EQ(0, received[0].lParam);
}

TEST_F(VideoProcessorTest, FramesDecodeAtTheSizeAskedAndFollowAResize) {
  auto processor = Make();
  ASSERT_TRUE(processor);
  rtc::test::OpenH264Decoder decoder;
  rtc::test::OpenH264Decoder::Picture picture;
  EncodeRequest request;
  std::vector<uint8_t> unit = Pull(processor.get(), kVideoFrameKindDelta, &request);
  ASSERT_FALSE(unit.empty());
  EXPECT_EQ(kVideoFrameKindKey, request.frameKind);  // the first unit is a key frame anyway
  ASSERT_TRUE(decoder.Decode(unit.data(), unit.size(), &picture));
  EXPECT_EQ(320, picture.width);
  EXPECT_EQ(240, picture.height);
  EXPECT_EQ(320, request.width);

  VideoConfig bigger = SmallConfig();
  bigger.width = 640;
  bigger.height = 360;
  ASSERT_EQ(0, processor->Reconfigure(bigger));
  unit = Pull(processor.get(), kVideoFrameKindDelta, &request);
  ASSERT_FALSE(unit.empty());
  ASSERT_TRUE(decoder.Decode(unit.data(), unit.size(), &picture));
  EXPECT_EQ(640, picture.width);
  EXPECT_EQ(360, picture.height);
  EXPECT_EQ(360, request.height);
  EXPECT_EQ(kTolvaneVideoSourcePattern, module_.State().source);
}

// Under an Xvfb of the test's own, four coloured quarters drawn on the root window come back in
// the decoded picture, at the screen's own size (converted straight from the X image) and scaled
// from 640x480 to 320x240.
TEST_F(VideoProcessorTest, DesktopPictureComesBackFromTheDisplay) {
  testing_support::XvfbServer xvfb;
  std::string error;
  if (!xvfb.Start(&error))
    GTEST_SKIP() << error;
  setenv("DISPLAY", xvfb.Display().c_str(), 1);
  Display* display = XOpenDisplay(xvfb.Display().c_str());
  ASSERT_TRUE(display);
  const Window root = DefaultRootWindow(display);
  GC gc = XCreateGC(display, root, 0, nullptr);
  struct Quarter {
    unsigned long rgb;
    int x, y;
  };
  const Quarter quarters[] = {
      {0xFF0000, 0, 0}, {0x00FF00, 320, 0}, {0x0000FF, 0, 240}, {0xFFFFFF, 320, 240}};
  for (const Quarter& q : quarters) {
    XSetForeground(display, gc, q.rgb);
    XFillRectangle(display, root, gc, q.x, q.y, 320, 240);
  }
  XSync(display, False);

  for (const int width : {640, 320}) {
    SCOPED_TRACE(width);
    VideoConfig config = SmallConfig();
    config.width = width;
    config.height = width * 3 / 4;
    auto processor = Make(config);
    ASSERT_TRUE(processor);
    EncodeRequest request;
    std::vector<uint8_t> unit = Pull(processor.get(), kVideoFrameKindKey, &request);
    ASSERT_FALSE(unit.empty());
    EXPECT_EQ(kTolvaneVideoSourceX, module_.State().source);
    rtc::test::OpenH264Decoder decoder;
    rtc::test::OpenH264Decoder::Picture picture;
    ASSERT_TRUE(decoder.Decode(unit.data(), unit.size(), &picture));
    // BT.601 limited range of red, green, blue and white; the centre of each quarter.
    struct Expected {
      int y, u, v;
    };
    const Expected expected[] = {{82, 90, 240}, {145, 54, 34}, {41, 240, 110}, {235, 128, 128}};
    const int scale = 640 / width;
    for (int i = 0; i < 4; ++i) {
      const int cx = (quarters[i].x + 160) / scale, cy = (quarters[i].y + 120) / scale;
      const size_t c = static_cast<size_t>(cy / 2) * (width / 2) + cx / 2;
      SCOPED_TRACE(i);
      EXPECT_NEAR(expected[i].y, picture.y[static_cast<size_t>(cy) * width + cx], 8);
      EXPECT_NEAR(expected[i].u, picture.u[c], 8);
      EXPECT_NEAR(expected[i].v, picture.v[c], 8);
    }
    processor.reset();
    module_.Reset();  // the module lets go of the display before it stops
  }
  XFreeGC(display, gc);
  XCloseDisplay(display);
}

}  // namespace
}  // namespace Sarvon
