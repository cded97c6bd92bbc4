// The video send path on its own: its access-unit pad into a sink that is held (as a send path
// blocked by the network would be) or into nothing (a path that refuses every access unit).
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "rtc/gst/VideoSendStream.h"
#include "tests/support/Wait.h"

namespace {

// Hands over one access unit of a fixed size per Encode and records the frame types asked for.
class FixedSizeEncoder : public webrtc::VideoEncoder {
 public:
  explicit FixedSizeEncoder(size_t size) : size_(size) {}
  int32_t RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback* callback) override {
    callback_ = callback;
    return WEBRTC_VIDEO_CODEC_OK;
  }
  int32_t Release() override { return WEBRTC_VIDEO_CODEC_OK; }
  void SetRates(const RateControlParameters&) override {}
  int32_t Encode(const webrtc::VideoFrame&,
                 const std::vector<webrtc::VideoFrameType>* types) override {
    const bool key =
        types && !types->empty() && (*types)[0] == webrtc::VideoFrameType::kVideoFrameKey;
    {
      std::lock_guard<std::mutex> hold(lock);
      keys.push_back(key);
    }
    webrtc::EncodedImage image;
    image.SetEncodedData(webrtc::EncodedImageBuffer::Create(size_));
    image._frameType =
        key ? webrtc::VideoFrameType::kVideoFrameKey : webrtc::VideoFrameType::kVideoFrameDelta;
    webrtc::CodecSpecificInfo info;
    info.codecType = webrtc::kVideoCodecH264;
    callback_->OnEncodedImage(image, &info);
    ++encoded;
    return WEBRTC_VIDEO_CODEC_OK;
  }
  std::mutex lock;
  std::vector<bool> keys;
  std::atomic<int> encoded{0};

 private:
  size_t size_;
  webrtc::EncodedImageCallback* callback_ = nullptr;
};

class OneEncoderFactory : public webrtc::VideoEncoderFactory {
 public:
  explicit OneEncoderFactory(FixedSizeEncoder* encoder) : encoder_(encoder) {}
  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override {
    return {webrtc::SdpVideoFormat("H264")};
  }
  std::unique_ptr<webrtc::VideoEncoder> CreateVideoEncoder(const webrtc::SdpVideoFormat&) override {
    return std::unique_ptr<webrtc::VideoEncoder>(encoder_);
  }

 private:
  FixedSizeEncoder* encoder_;
};

class Token : public webrtc::I420BufferInterface {
 public:
  Type type() const override { return Type::kNative; }
  int width() const override { return 64; }
  int height() const override { return 64; }
  int StrideY() const override { return 0; }
  int StrideU() const override { return 0; }
  int StrideV() const override { return 0; }
  const uint8_t* DataY() const override { return nullptr; }
  const uint8_t* DataU() const override { return nullptr; }
  const uint8_t* DataV() const override { return nullptr; }
};

webrtc::VideoFrame AFrame() {
  return webrtc::VideoFrame::Builder()
      .set_video_frame_buffer(rtc::make_ref_counted<Token>())
      .build();
}

// Hands the stream frames every 2 ms (as a source does, faster) until done() or 10 s.
bool FeedUntil(rtc::gst::VideoSendStream& stream, const std::function<bool()>& done) {
  return testing_support::WaitUntil(done, 10000, [&] {
    stream.OnFrame(AFrame());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
}

// A playing pipeline "identity name=first ! fakesink" whose sink pad can be held: a push waits
// there until Release().
class HeldSink {
 public:
  HeldSink() {
    pipeline_ = gst_parse_launch("identity name=first ! fakesink name=sink sync=false", nullptr);
    first_ = gst_bin_get_by_name(GST_BIN(pipeline_), "first");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
    sinkPad_ = gst_element_get_static_pad(sink, "sink");
    gst_object_unref(sink);
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  }
  ~HeldSink() {
    Release();
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(sinkPad_);
    gst_object_unref(first_);
    gst_object_unref(pipeline_);
  }
  GstElement* first() const { return first_; }
  void Hold() {
    probe_ =
        gst_pad_add_probe(sinkPad_, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM, Blocked, this, nullptr);
  }
  void Release() {
    if (probe_)
      gst_pad_remove_probe(sinkPad_, probe_);
    probe_ = 0;
  }
  bool held() const { return held_; }

 private:
  static GstPadProbeReturn Blocked(GstPad*, GstPadProbeInfo* info, gpointer self) {
    if (!(GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER))
      return GST_PAD_PROBE_PASS;  // sticky events go through
    static_cast<HeldSink*>(self)->held_ = true;
    return GST_PAD_PROBE_OK;
  }

  GstElement* pipeline_;
  GstElement* first_;
  GstPad* sinkPad_;
  gulong probe_ = 0;
  std::atomic<bool> held_{false};
};

std::vector<bool> KeysAsked(FixedSizeEncoder* encoder) {
  std::lock_guard<std::mutex> hold(encoder->lock);
  return encoder->keys;
}

// While the send path holds an access unit nothing queues behind it: the frames handed over
// meanwhile replace one another before the encoder, and once the path moves the newest one goes
// out as a delta frame (no encoded access unit was skipped, so no key frame is needed).
TEST(VideoSendStreamTest, BlockedSendPathQueuesNothingAndResumesWithTheNewestFrame) {
  HeldSink path;
  path.Hold();
  auto* encoder = new FixedSizeEncoder(1000);  // owned by the stream once made
  OneEncoderFactory factory(encoder);
  rtc::gst::VideoSendStream stream(path.first(), nullptr);
  stream.SetFormat(&factory, webrtc::SdpVideoFormat("H264"));
  stream.SetActive(true);
  ASSERT_TRUE(FeedUntil(stream, [&] { return path.held(); }));
  // Longer than the stall bound at one frame every 2 ms.
  ASSERT_TRUE(FeedUntil(stream, [&] {
    return stream.replacedFrames() >= 2 * rtc::gst::VideoSendStream::kStallMs / 2;
  }));
  EXPECT_EQ(KeysAsked(encoder).size(), 1u);  // only the held one was encoded

  path.Release();
  ASSERT_TRUE(FeedUntil(stream, [&] { return encoder->encoded >= 3; }));
  EXPECT_EQ(stream.stalledPushes(), 1u);
  EXPECT_EQ(stream.droppedAccessUnits(), 0u);
  const std::vector<bool> keys = KeysAsked(encoder);
  EXPECT_TRUE(keys[0]);  // the first frame is a key frame
  EXPECT_EQ(std::count(keys.begin(), keys.end(), true), 1);
  stream.Stop();
}

// Stop lets go of a push the send path holds.
TEST(VideoSendStreamTest, StopEndsAHeldPush) {
  HeldSink path;
  path.Hold();
  auto* encoder = new FixedSizeEncoder(1000);
  OneEncoderFactory factory(encoder);
  rtc::gst::VideoSendStream stream(path.first(), nullptr);
  stream.SetFormat(&factory, webrtc::SdpVideoFormat("H264"));
  stream.SetActive(true);
  ASSERT_TRUE(FeedUntil(stream, [&] { return path.held(); }));
  stream.Stop();                               // returns: the test would time out otherwise
  EXPECT_EQ(stream.droppedAccessUnits(), 1u);  // the held access unit, flushed
}

// An access unit the send path refuses is dropped and the next frame is asked for as a key frame.
TEST(VideoSendStreamTest, RefusedAccessUnitsAreDroppedAndTheNextIsAKeyFrame) {
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* first = GST_ELEMENT(gst_object_ref(gst_element_factory_make("identity", nullptr)));
  gst_bin_add(GST_BIN(pipeline), first);  // its output is left unlinked
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  auto* encoder = new FixedSizeEncoder(1000);
  OneEncoderFactory factory(encoder);
  {
    rtc::gst::VideoSendStream stream(first, nullptr);
    stream.SetFormat(&factory, webrtc::SdpVideoFormat("H264"));
    stream.SetActive(true);
    ASSERT_TRUE(FeedUntil(stream, [&] { return encoder->encoded >= 3; }));
    EXPECT_GE(stream.droppedAccessUnits(), 2u);
    const std::vector<bool> keys = KeysAsked(encoder);
    EXPECT_GE(std::count(keys.begin(), keys.end(), true), 3);
    stream.Stop();
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(first);
  gst_object_unref(pipeline);
}

}  // namespace
