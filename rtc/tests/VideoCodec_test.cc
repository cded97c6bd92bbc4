#include "rtc/VideoCodec.h"

#include <gtest/gtest.h>

#include "rtc/Tracks.h"
#include "rtc/VideoSource.h"

namespace webrtc {
namespace {

TEST(VideoCodecTest, ProfileLevelIdTexts) {
  EXPECT_EQ(
      H264ProfileLevelIdToString({H264Profile::kProfileConstrainedBaseline, H264Level::kLevel3_1}),
      "42e01f");
  EXPECT_EQ(H264ProfileLevelIdToString({H264Profile::kProfileBaseline, H264Level::kLevel3_1}),
            "42001f");
  EXPECT_EQ(H264ProfileLevelIdToString({H264Profile::kProfileHigh, H264Level::kLevel5_2}),
            "640034");
  EXPECT_FALSE(
      H264ProfileLevelIdToString({H264Profile::kProfileHigh, H264Level::kLevel1_b}).has_value());

  auto cb = ParseH264ProfileLevelId("42e01f");
  ASSERT_TRUE(cb);
  EXPECT_EQ(cb->profile, H264Profile::kProfileConstrainedBaseline);
  EXPECT_EQ(cb->level, H264Level::kLevel3_1);
  EXPECT_EQ(ParseH264ProfileLevelId("42c00d")->profile,
            H264Profile::kProfileConstrainedBaseline);  // openh264's SPS
  EXPECT_EQ(ParseH264ProfileLevelId("42001f")->profile, H264Profile::kProfileBaseline);
  EXPECT_EQ(ParseH264ProfileLevelId("640c1f")->profile, H264Profile::kProfileConstrainedHigh);
  EXPECT_FALSE(ParseH264ProfileLevelId("42e0"));
  EXPECT_FALSE(ParseH264ProfileLevelId("zz001f"));
  EXPECT_FALSE(ParseH264ProfileLevelId("4200ff"));
}

TEST(VideoCodecTest, SameCodecComparesProfileAndPacketizationMode) {
  const SdpVideoFormat cb1("H264", {{"profile-level-id", "42e01f"}, {"packetization-mode", "1"}});
  EXPECT_TRUE(cb1.IsSameCodec(
      SdpVideoFormat("h264", {{"profile-level-id", "42e034"}, {"packetization-mode", "1"}})));
  EXPECT_FALSE(cb1.IsSameCodec(
      SdpVideoFormat("H264", {{"profile-level-id", "42e01f"}, {"packetization-mode", "0"}})));
  EXPECT_FALSE(cb1.IsSameCodec(
      SdpVideoFormat("H264", {{"profile-level-id", "42001f"}, {"packetization-mode", "1"}})));
  EXPECT_FALSE(cb1.IsSameCodec(
      SdpVideoFormat("H264", {{"profile-level-id", "640c1f"}, {"packetization-mode", "1"}})));
  EXPECT_FALSE(cb1.IsSameCodec(SdpVideoFormat("VP9")));
  EXPECT_TRUE(SdpVideoFormat("VP8").IsSameCodec(SdpVideoFormat("vp8", {{"x", "y"}})));
}

class CountingSink : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  void OnFrame(const VideoFrame&) override { ++frames; }
  int frames = 0;
};

TEST(VideoCodecTest, BroadcasterDeliversToSinksUntilRemoved) {
  rtc::VideoBroadcaster broadcaster;
  CountingSink a, b;
  rtc::VideoSinkWants wa, wb;
  wa.max_framerate_fps = 60;
  wb.max_framerate_fps = 30;
  broadcaster.AddOrUpdateSink(&a, wa);
  broadcaster.AddOrUpdateSink(&b, wb);
  broadcaster.AddOrUpdateSink(&a, wa);  // an update, not a second registration
  EXPECT_EQ(broadcaster.wants().max_framerate_fps, 30);
  const VideoFrame frame = VideoFrame::Builder().set_timestamp_rtp(7).build();
  broadcaster.OnFrame(frame);
  broadcaster.RemoveSink(&b);
  broadcaster.OnFrame(frame);
  EXPECT_EQ(a.frames, 2);
  EXPECT_EQ(b.frames, 1);
}

TEST(VideoCodecTest, SenderParametersAreKeptButEncodingCountAndSsrcAreFixed) {
  auto source = rtc::make_ref_counted<rtc::LocalAudioSource>(cricket::AudioOptions());
  auto track = rtc::make_ref_counted<rtc::LocalAudioTrack>("audio_label", source.get());
  auto sender = rtc::make_ref_counted<rtc::LocalRtpSender>(
      track, std::vector<std::string>{"stream_id"}, 1234u);
  EXPECT_EQ(sender->media_type(), cricket::MEDIA_TYPE_AUDIO);
  RtpParameters p = sender->GetParameters();
  ASSERT_EQ(p.encodings.size(), 1u);
  p.encodings[0].max_bitrate_bps = 20000000;
  p.encodings[0].min_bitrate_bps = 9000000;
  p.encodings[0].max_framerate = 500;
  p.encodings[0].ssrc = 1;
  EXPECT_TRUE(sender->SetParameters(p).ok());
  EXPECT_EQ(sender->GetParameters().encodings[0].max_bitrate_bps, 20000000);
  EXPECT_EQ(sender->GetParameters().encodings[0].ssrc, 1234u);
  p.encodings[0].min_bitrate_bps = 30000000;
  EXPECT_EQ(sender->SetParameters(p).type(), RTCErrorType::INVALID_RANGE);
  p.encodings.push_back(p.encodings[0]);
  EXPECT_EQ(sender->SetParameters(p).type(), RTCErrorType::INVALID_MODIFICATION);
}

}  // namespace
}  // namespace webrtc
