// The video send path on its own: appsrc into a sink that never takes a buffer, as a send path
// blocked by the network would be.
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "rtc/gst/VideoSendStream.h"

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

TEST(VideoSendStreamTest, BlockedSendPathDropsAccessUnitsAndAsksForAKeyFrame) {
  constexpr guint64 kLimit = 10000;
  GstElement* pipeline = gst_parse_launch(
      "appsrc name=src format=time is-live=true block=false ! fakesink sync=true async=false",
      nullptr);
  ASSERT_NE(pipeline, nullptr);
  GstElement* appsrc = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  g_object_set(appsrc, "max-bytes", kLimit, nullptr);
  // Paused: the sink holds its first buffer and takes no more, so appsrc's queue only grows.
  gst_element_set_state(pipeline, GST_STATE_PAUSED);

  auto* encoder = new FixedSizeEncoder(1000);  // owned by the stream once made
  OneEncoderFactory factory(encoder);
  {
    rtc::gst::VideoSendStream stream(appsrc, nullptr);
    stream.SetFormat(&factory, webrtc::SdpVideoFormat("H264"));
    stream.SetActive(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (encoder->encoded < 40 && std::chrono::steady_clock::now() < deadline) {
      stream.OnFrame(webrtc::VideoFrame::Builder()
                         .set_video_frame_buffer(rtc::make_ref_counted<Token>())
                         .build());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(encoder->encoded, 40);
    EXPECT_LE(gst_app_src_get_current_level_bytes(GST_APP_SRC(appsrc)), kLimit);
    EXPECT_GT(stream.droppedAccessUnits(), 0u);
    // After a drop the next frame is asked for as a key frame (the first one is one anyway).
    // The encoder's lock is let go before Stop(), which frees the encoder and its lock.
    std::vector<bool> keys;
    {
      std::lock_guard<std::mutex> hold(encoder->lock);
      keys = encoder->keys;
    }
    EXPECT_GT(std::count(keys.begin(), keys.end(), true), 1);
    stream.Stop();
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(appsrc);
  gst_object_unref(pipeline);
}

}  // namespace
