// The codec factories: what they announce and which requests get an encoder.
#include <gtest/gtest.h>

#include "server/webrtc/AvcEncoderImpl.h"
#include "server/webrtc/BuiltAvcDecoderFactory.h"
#include "server/webrtc/BuiltAvcEncoderFactory.h"
#include "server/webrtc/H264Formats.h"

namespace Sarvon {
namespace {

// Builds an H.264 format in which only the profile-level-id and packetization-mode vary;
// level-asymmetry-allowed is always "1".
webrtc::SdpVideoFormat H264(const std::string& profile, const std::string& mode) {
  return webrtc::SdpVideoFormat("H264", {{"profile-level-id", profile},
                                         {"level-asymmetry-allowed", "1"},
                                         {"packetization-mode", mode}});
}

TEST(CodecFactoriesTest, BothFactoriesAnnounceBaselineAndConstrainedBaselineInModeOneOnly) {
  AvcEncoderBinding binding;
  // The three sources must list the same two formats in this order, both in packetization mode 1.
  const std::vector<webrtc::SdpVideoFormat> expected = {H264("42001f", "1"), H264("42e01f", "1")};
  EXPECT_EQ(expected, MakeBuiltAvcEncoderFactory(&binding)->GetSupportedFormats());
  // The decoder factory is built with nullptr here and still announces the same formats.
  EXPECT_EQ(expected, MakeBuiltAvcDecoderFactory(nullptr)->GetSupportedFormats());
  EXPECT_EQ(expected, SupportedH264Formats());
}

TEST(CodecFactoriesTest, OnlyAnnouncedH264FormatsGetTheAdapter) {
  AvcEncoderBinding binding;
  auto encoders = MakeBuiltAvcEncoderFactory(&binding);
  auto decoders = MakeBuiltAvcDecoderFactory(nullptr);
  struct Case {
    const char* name;
    webrtc::SdpVideoFormat format;
    bool encoder;
  };
  // An encoder is expected only for the two announced profiles in mode 1. Mode 0, other profiles,
  // unparsable profile text and other codecs get none.
  const Case cases[] = {
      {"constrained baseline", H264("42e01f", "1"), true},
      {"baseline", H264("42001f", "1"), true},
      {"baseline, other level", H264("42001e", "1"), true},  // the level is not compared
      {"mode 0", H264("42e01f", "0"), false},
      {"high", H264("640c1f", "1"), false},
      {"bad profile text", H264("zzzzzz", "1"), false},
      {"VP8", webrtc::SdpVideoFormat("VP8"), false},
      {"VP9", webrtc::SdpVideoFormat("VP9"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<webrtc::VideoEncoder> encoder = encoders->CreateVideoEncoder(c.format);
    EXPECT_EQ(c.encoder, encoder != nullptr);
    if (encoder) {
      // Every encoder handed out must be the AvcEncoderImpl adapter, checked through dynamic_cast.
      EXPECT_NE(nullptr, dynamic_cast<AvcEncoderImpl*>(encoder.get()));
      const webrtc::VideoEncoder::EncoderInfo info = encoder->GetEncoderInfo();
      EXPECT_EQ("nvenc", info.implementation_name);
      EXPECT_TRUE(info.supports_native_handle);
      EXPECT_TRUE(info.is_hardware_accelerated);
      EXPECT_FALSE(info.has_trusted_rate_controller);
    }
    // The decoder factory returns no decoder for any of these formats, including the ones it
    // announces.
    EXPECT_EQ(nullptr, decoders->CreateVideoDecoder(c.format));
    // has_internal_source is false for every format, whether or not an encoder is created.
    EXPECT_FALSE(encoders->QueryVideoEncoder(c.format).has_internal_source);
  }
  // The inner factory alone does not hand VP8 the H.264 adapter either.
  AvcEncoderFactory inner(&binding);
  // AvcEncoderFactory used directly also refuses VP8.
  EXPECT_EQ(nullptr, inner.CreateVideoEncoder(webrtc::SdpVideoFormat("VP8")));
}

}  // namespace
}  // namespace Sarvon
