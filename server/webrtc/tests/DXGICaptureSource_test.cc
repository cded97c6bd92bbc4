// The pacing source: its pixel-less buffers, its thread's start and stop, and its frame
// intervals at 30 and 60 frames a second (as statistics, the median interval of a run).
#include "server/webrtc/DXGICaptureSource.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "common/Log.h"
#include "server/core/VideoProcessor.h"
#include "server/core/tests/support/StandInVideo.h"
#include "server/webrtc/DXGITrackSourceDevice.h"
#include "tests/support/EventLog.h"

namespace Sarvon {
namespace {

using Clock = std::chrono::steady_clock;

class TimingSink : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  void OnFrame(const webrtc::VideoFrame& frame) override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      last_ = frame.video_frame_buffer();
    }
    times_.Add(Clock::now());
  }
  // Waits until `count` frames came in all (bounded).
  bool WaitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    return times_.WaitForCount(count, static_cast<int>(timeout.count()));
  }
  size_t count() { return times_.Count(); }
  // The median interval in ms of the frames from `from` on.
  double MedianIntervalMs(size_t from) {
    const std::vector<Clock::time_point> times = times_.Events();
    std::vector<double> gaps;
    for (size_t i = from + 1; i < times.size(); ++i)
      gaps.push_back(std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count());
    if (gaps.empty())
      return 0;
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    return gaps[gaps.size() / 2];
  }
  rtc::scoped_refptr<webrtc::VideoFrameBuffer> last() {
    std::lock_guard<std::mutex> hold(lock_);
    return last_;
  }

 private:
  testing_support::EventLog<Clock::time_point> times_;
  std::mutex lock_;
  rtc::scoped_refptr<webrtc::VideoFrameBuffer> last_;  // guarded by lock_
};

TEST(TextureBufferTest, IsANativeBufferWithoutPixels) {
  rtc::scoped_refptr<TextureBuffer> buffer = TextureBuffer::Create(nullptr, 1921, 1081);
  EXPECT_EQ(webrtc::VideoFrameBuffer::Type::kNative, buffer->type());
  EXPECT_EQ(1921, buffer->width());
  EXPECT_EQ(1081, buffer->height());
  EXPECT_EQ(961, buffer->ChromaWidth());
  EXPECT_EQ(541, buffer->ChromaHeight());
  EXPECT_EQ(0, buffer->StrideY());
  EXPECT_EQ(0, buffer->StrideU());
  EXPECT_EQ(0, buffer->StrideV());
  EXPECT_EQ(nullptr, buffer->DataY());
  EXPECT_EQ(nullptr, buffer->DataU());
  EXPECT_EQ(buffer.get(), buffer->ToI420().get());  // no conversion
}

TEST(DXGICaptureSourceTest, RefusesBadSizesAndRates) {
  struct Case {
    int width, height, fps;
  };
  for (const Case c :
       {Case{0, 1080, 60}, Case{1920, -1, 60}, Case{20000, 1080, 60}, Case{1920, 1080, 0},
        Case{1920, 1080, -60}, Case{1920, 1080, 241}, Case{1920, 1080, 2000000000}}) {
    EXPECT_FALSE(DXGICaptureSource::Create(c.width, c.height, 20, c.fps, nullptr));
    EXPECT_FALSE(DXGITrackSourceDevice::Create(c.width, c.height, 20, c.fps, nullptr));
  }
}

TEST(DXGICaptureSourceTest, StartsOneThreadAndStopsOnlyWhenItHasEnded) {
  auto source = DXGICaptureSource::Create(1280, 720, 20, 60, nullptr);
  ASSERT_TRUE(source);
  source->Stop();  // not started: nothing happens
  TimingSink sink;
  source->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  ASSERT_TRUE(source->Start());
  ASSERT_TRUE(source->Start());  // already running
  ASSERT_TRUE(sink.WaitFor(3));
  source->Stop();
  EXPECT_FALSE(source->running());
  const size_t stopped = sink.count();
  // A second thread would have kept delivering; the one thread is gone.
  EXPECT_FALSE(sink.WaitFor(stopped + 1, std::chrono::milliseconds(100)));
  rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer = sink.last();
  ASSERT_TRUE(buffer);
  EXPECT_EQ(webrtc::VideoFrameBuffer::Type::kNative, buffer->type());
  EXPECT_EQ(1280, buffer->width());
  EXPECT_EQ(720, buffer->height());
  // It starts again after a stop.
  ASSERT_TRUE(source->Start());
  EXPECT_TRUE(sink.WaitFor(stopped + 2));
  source->RemoveSink(&sink);
  source->Stop();
}

// Through the track source with a processor of the stand-in module: 60 then 30 frames a second,
// and the module is told the new rate; a rate of 0 changes nothing.
TEST(DXGICaptureSourceTest, PacesAtTheSessionRateAndFollowsARateChange) {
  video_test::StandInVideo module;
  ASSERT_TRUE(module.ok());
  module.Reset();
  unsetenv("DISPLAY");
  InitLog();
  VideoConfig config;
  config.width = 320;
  config.height = 240;
  config.fps = 60;
  auto processor = VideoProcessor::CreateFromFolder(video_test::InstallFolder(), config);
  ASSERT_TRUE(processor);
  auto device = DXGITrackSourceDevice::Create(320, 240, 20, 60, processor.get());
  ASSERT_TRUE(device);
  TimingSink sink;
  device->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  ASSERT_TRUE(device->StartCapture());
  ASSERT_TRUE(sink.WaitFor(40));
  EXPECT_NEAR(1000.0 / 60, sink.MedianIntervalMs(0), 2.0);

  device->SetFps(30);
  EXPECT_EQ(30, processor->GetParams().fps);
  EXPECT_EQ(30, module.State().current.fps);
  const size_t changed = sink.count() + 1;  // the frame due under the old rate may still come
  ASSERT_TRUE(sink.WaitFor(changed + 20));
  EXPECT_NEAR(1000.0 / 30, sink.MedianIntervalMs(changed), 2.0);

  // A rate whose interval would be 0 ns, or that the module cannot encode, changes nothing: the
  // clock keeps ticking.
  for (int fps : {0, 241, 2000000000}) {
    device->SetFps(fps);
    EXPECT_EQ(30, device->capture()->fps());
    EXPECT_EQ(30, processor->GetParams().fps);
  }
  ASSERT_TRUE(sink.WaitFor(sink.count() + 3));
  device->StopCapture();
  device->RemoveSink(&sink);
  module.Reset();
}

}  // namespace
}  // namespace Sarvon
