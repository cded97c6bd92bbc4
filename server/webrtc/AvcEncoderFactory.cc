/*
 * Gives libwebrtc the shared H.264 format list, and builds an encoder only when a binding was
 * given and the requested name equals H264 ignoring case: "h264" passes, while "VP8" or a factory
 * built with a null binding gets null.
 */
#include "server/webrtc/AvcEncoderFactory.h"

#include <strings.h>

#include <cstdio>

#include "server/webrtc/AvcEncoder.h"
#include "server/webrtc/H264Formats.h"

namespace Sarvon {

AvcEncoderFactory::AvcEncoderFactory(const AvcEncoderBinding* binding) : binding_(binding) {
  std::printf("create nvH264 encoder factory. \n");
}

std::vector<webrtc::SdpVideoFormat> AvcEncoderFactory::GetSupportedFormats() const {
  return SupportedH264Formats();
}

webrtc::VideoEncoderFactory::CodecInfo AvcEncoderFactory::QueryVideoEncoder(
    const webrtc::SdpVideoFormat& /*format*/) const {
  CodecInfo info;
  // With no internal source, libwebrtc must call Encode for each frame it delivers; the encoder
  // never produces frames on its own.
  info.has_internal_source = false;
  return info;
}

std::unique_ptr<webrtc::VideoEncoder> AvcEncoderFactory::CreateVideoEncoder(
    const webrtc::SdpVideoFormat& format) {
  if (!binding_ || strcasecmp(format.name.c_str(), "H264") != 0)
    return nullptr;
  return AvcEncoder::Create(cricket::VideoCodec(format), *binding_);
}

}  // namespace Sarvon
