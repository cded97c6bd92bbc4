/*
 * Adapts AvcEncoderFactory to libwebrtc's encoder factory interface. The announced formats are the
 * inner factory's. A creation request reaches the inner factory only when its format is among
 * them; otherwise null is returned.
 */
#include "server/webrtc/BuiltAvcEncoderFactory.h"

#include "server/webrtc/H264Formats.h"

namespace Sarvon {

BuiltAvcEncoderFactory::BuiltAvcEncoderFactory(std::unique_ptr<AvcEncoderFactory> inner)
    : inner_(std::move(inner)) {}

std::vector<webrtc::SdpVideoFormat> BuiltAvcEncoderFactory::GetSupportedFormats() const {
  return inner_->GetSupportedFormats();
}

webrtc::VideoEncoderFactory::CodecInfo BuiltAvcEncoderFactory::QueryVideoEncoder(
    const webrtc::SdpVideoFormat& /*format*/) const {
  CodecInfo info;
  // Encoders made here take their frames from the video send stream rather than producing them on
  // their own.
  info.has_internal_source = false;
  return info;
}

std::unique_ptr<webrtc::VideoEncoder> BuiltAvcEncoderFactory::CreateVideoEncoder(
    const webrtc::SdpVideoFormat& format) {
  if (!IsFormatSupported(inner_->GetSupportedFormats(), format))
    return nullptr;
  return inner_->CreateVideoEncoder(format);
}

std::unique_ptr<webrtc::VideoEncoderFactory> MakeBuiltAvcEncoderFactory(
    const AvcEncoderBinding* binding) {
  return std::make_unique<BuiltAvcEncoderFactory>(std::make_unique<AvcEncoderFactory>(binding));
}

}  // namespace Sarvon
