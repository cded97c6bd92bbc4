// AvcEncoderImpl with a VideoProcessor bound to the real stand-in module: pacing frames in, H.264
// images out, key-frame requests kept until a key frame goes out, and the frames it drops.
#include "server/webrtc/AvcEncoderImpl.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "common/Log.h"
#include "rtc/testing/media/OpenH264Decoder.h"
#include "server/core/VideoProcessor.h"
#include "server/core/tests/support/StandInVideo.h"
#include "server/webrtc/TextureBuffer.h"

namespace Sarvon {
namespace {

using webrtc::VideoFrameType;

// Keeps every image with its codec info. It dereferences info, so the encoder must always pass
// one.
class RecordingCallback : public webrtc::EncodedImageCallback {
 public:
  Result OnEncodedImage(const webrtc::EncodedImage& image,
                        const webrtc::CodecSpecificInfo* info) override {
    images.push_back(image);
    infos.push_back(*info);
    return Result(Result::OK);
  }
  std::vector<webrtc::EncodedImage> images;
  std::vector<webrtc::CodecSpecificInfo> infos;
};

// A buffer with pixels: not one of the pacing source's frames.
class PixelBuffer : public webrtc::I420BufferInterface {
 public:
  // A 16x16 buffer whose three planes share one zeroed array. It keeps the interface's default
  // I420 type rather than the native type of the pacing frames.
  int width() const override { return 16; }
  int height() const override { return 16; }
  int StrideY() const override { return 16; }
  int StrideU() const override { return 8; }
  int StrideV() const override { return 8; }
  const uint8_t* DataY() const override { return pixels_; }
  const uint8_t* DataU() const override { return pixels_; }
  const uint8_t* DataV() const override { return pixels_; }

 private:
  uint8_t pixels_[256] = {};
};

// A native 320x240 buffer with a null handle, matching the processor's config. The RTP timestamp
// varies and the capture time is fixed at 1234, so tests can check both are carried over.
webrtc::VideoFrame PacingFrame(uint32_t rtp) {
  return webrtc::VideoFrame::Builder()
      .set_video_frame_buffer(TextureBuffer::Create(nullptr, 320, 240))
      .set_timestamp_rtp(rtp)
      .set_timestamp_ms(1234)
      .build();
}

class AvcEncoderImplTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(module_.ok());
    // The module is reset before and after each test, so failures and output modes set by one test
    // never reach the next.
    module_.Reset();
    unsetenv("DISPLAY");
    InitLog();
    VideoConfig config;
    config.width = 320;
    config.height = 240;
    config.bitrate = 2000;
    processor_ = VideoProcessor::CreateFromFolder(video_test::InstallFolder(), config);
    ASSERT_TRUE(processor_);
    binding_.processor = processor_.get();
    binding_.frameArg = &frameArg_;
    binding_.cursorHidden = &cursorHidden_;
    encoder_ = AvcEncoderImpl::Create(binding_);
    webrtc::VideoCodec codec;
    // A default VideoCodec, one core and a 1200-byte payload limit.
    ASSERT_EQ(0, encoder_->InitEncode(&codec, 1, 1200));
    ASSERT_EQ(0, encoder_->RegisterEncodeCompleteCallback(&callback_));
  }
  void TearDown() override { module_.Reset(); }

  int32_t Encode(VideoFrameType type, uint32_t rtp = 0) {
    const std::vector<VideoFrameType> types{type};
    return encoder_->Encode(PacingFrame(rtp), &types);
  }

  video_test::StandInVideo module_;
  std::unique_ptr<VideoProcessor> processor_;
  int frameArg_ = 0;
  std::atomic<uint8_t> cursorHidden_{0};
  AvcEncoderBinding binding_;
  std::unique_ptr<AvcEncoderImpl> encoder_;
  RecordingCallback callback_;
};

TEST_F(AvcEncoderImplTest, PacingFramesBecomeDecodableH264Images) {
  ASSERT_EQ(0, Encode(VideoFrameType::kVideoFrameDelta, 9000));
  // A null frame-type list must encode just as a list holding delta does.
  ASSERT_EQ(0, encoder_->Encode(PacingFrame(12000), nullptr));
  ASSERT_EQ(2u, callback_.images.size());
  // The module decides: its first unit is a key frame although none was asked for.
  const webrtc::EncodedImage& first = callback_.images[0];
  EXPECT_EQ(VideoFrameType::kVideoFrameKey, first._frameType);
  EXPECT_TRUE(callback_.infos[0].codecSpecific.H264.idr_frame);
  EXPECT_EQ(VideoFrameType::kVideoFrameDelta, callback_.images[1]._frameType);
  EXPECT_FALSE(callback_.infos[1].codecSpecific.H264.idr_frame);
  EXPECT_EQ(320u, first._encodedWidth);
  EXPECT_EQ(240u, first._encodedHeight);
  EXPECT_EQ(9000u, first.Timestamp());
  EXPECT_EQ(1234, first.capture_time_ms_);
  EXPECT_EQ(webrtc::VideoContentType::SCREENSHARE, first.content_type_);
  EXPECT_EQ(webrtc::VideoSendTiming::kInvalid, first.timing_.flags);
  EXPECT_EQ(0, first.playout_delay_.min_ms);
  EXPECT_EQ(0, first.playout_delay_.max_ms);
  EXPECT_EQ(0, first.SpatialIndex().value_or(-1));
  const webrtc::CodecSpecificInfo& info = callback_.infos[0];
  EXPECT_EQ(webrtc::kVideoCodecH264, info.codecType);
  EXPECT_EQ(webrtc::H264PacketizationMode::NonInterleaved,
            info.codecSpecific.H264.packetization_mode);
  EXPECT_EQ(0, info.codecSpecific.H264.temporal_idx);

  // One decoder takes the images in order, so the delta image is decoded against the key frame
  // before it.
  rtc::test::OpenH264Decoder decoder;
  rtc::test::OpenH264Decoder::Picture picture;
  for (const auto& image : callback_.images) {
    ASSERT_TRUE(decoder.Decode(image.data(), image.size(), &picture));
    EXPECT_EQ(320, picture.width);
    EXPECT_EQ(240, picture.height);
  }
}

// A key-frame request stays pending over a token without a frame and over a delta frame, and
// ends with the first key frame handed on.
TEST_F(AvcEncoderImplTest, KeyFrameRequestStaysPendingUntilAKeyFrameGoesOut) {
  // Two frames first, so the module's own opening key frame is out of keysBefore.
  ASSERT_EQ(0, Encode(VideoFrameType::kVideoFrameDelta));
  ASSERT_EQ(0, Encode(VideoFrameType::kVideoFrameDelta));
  const int keysBefore = module_.State().keyFrames;

  module_.Fail("GetEncodedFrame", 5);
  // With the module failing, the key-frame request yields -1 and no image, yet the request stays
  // pending.
  EXPECT_EQ(-1, Encode(VideoFrameType::kVideoFrameKey));
  module_.Fail("GetEncodedFrame", 0);
  // In this output mode the pending request still yields a delta image.
  module_.SetOutput(kTolvaneVideoOutputIgnoreKey);
  ASSERT_EQ(0, Encode(VideoFrameType::kVideoFrameDelta));
  EXPECT_EQ(VideoFrameType::kVideoFrameDelta, callback_.images.back()._frameType);
  module_.SetOutput(kTolvaneVideoOutputNormal);
  // Back to normal output, a delta request now produces the pending key frame, and only one extra
  // key frame in all.
  ASSERT_EQ(0, Encode(VideoFrameType::kVideoFrameDelta));
  EXPECT_EQ(VideoFrameType::kVideoFrameKey, callback_.images.back()._frameType);
  EXPECT_TRUE(callback_.infos.back().codecSpecific.H264.idr_frame);
  ASSERT_EQ(0, Encode(VideoFrameType::kVideoFrameDelta));
  EXPECT_EQ(VideoFrameType::kVideoFrameDelta, callback_.images.back()._frameType);
  EXPECT_EQ(keysBefore + 1, module_.State().keyFrames);
}

TEST_F(AvcEncoderImplTest, TokensWithoutAUsableUnitSendNothing) {
  struct Case {
    const char* name;
    const char* failCall;
    int output;
    bool pixels;
    int32_t result;
  };
  const Case cases[] = {
      {"module has no frame", "GetEncodedFrame", kTolvaneVideoOutputNormal, false, -1},
      {"empty unit", nullptr, kTolvaneVideoOutputEmpty, false, -1},
      {"frame with pixels", nullptr, kTolvaneVideoOutputNormal, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with the failure lifted and its own output mode set; callback_.images stays
    // empty across all three cases.
    module_.Fail("GetEncodedFrame", 0);
    module_.SetOutput(c.output);
    if (c.failCall)
      module_.Fail(c.failCall, 5);
    const std::vector<VideoFrameType> types{VideoFrameType::kVideoFrameDelta};
    const webrtc::VideoFrame frame =
        c.pixels ? webrtc::VideoFrame::Builder()
                       .set_video_frame_buffer(rtc::make_ref_counted<PixelBuffer>())
                       .build()
                 : PacingFrame(0);
    EXPECT_EQ(c.result, encoder_->Encode(frame, &types));
    EXPECT_TRUE(callback_.images.empty());
  }
}

TEST_F(AvcEncoderImplTest, CursorHiddenFlagReachesTheModule) {
  // The flag is read at each Encode, not when the encoder was created.
  cursorHidden_ = 1;
  ASSERT_EQ(0, Encode(VideoFrameType::kVideoFrameDelta));
  EXPECT_EQ(1, module_.State().lastCursorHidden);
  cursorHidden_ = 0;
  ASSERT_EQ(0, Encode(VideoFrameType::kVideoFrameDelta));
  EXPECT_EQ(0, module_.State().lastCursorHidden);
}

TEST_F(AvcEncoderImplTest, WithoutACallbackNothingIsHandedOn) {
  // A fresh encoder with no callback registered and no InitEncode call.
  auto encoder = AvcEncoderImpl::Create(binding_);
  const std::vector<VideoFrameType> types{VideoFrameType::kVideoFrameDelta};
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_UNINITIALIZED, encoder->Encode(PacingFrame(0), &types));
}

}  // namespace
}  // namespace Sarvon
