/*
 * Wraps an owned AvcDecoderFactory, forwards its format list, and passes a decoder request inward
 * only for a listed format. Because the inner factory returns null, every request ends in null
 * either way.
 */
#include "server/webrtc/BuiltAvcDecoderFactory.h"

#include "server/webrtc/H264Formats.h"

namespace Sarvon {

BuiltAvcDecoderFactory::BuiltAvcDecoderFactory(std::unique_ptr<AvcDecoderFactory> inner)
    : inner_(std::move(inner)) {}

std::vector<webrtc::SdpVideoFormat> BuiltAvcDecoderFactory::GetSupportedFormats() const {
  return inner_->GetSupportedFormats();
}

std::unique_ptr<webrtc::VideoDecoder> BuiltAvcDecoderFactory::CreateVideoDecoder(
    const webrtc::SdpVideoFormat& format) {
  // Fetches the inner list afresh on each call, so a format outside it never reaches the inner
  // factory.
  if (!IsFormatSupported(inner_->GetSupportedFormats(), format))
    return nullptr;
  return inner_->CreateVideoDecoder(format);
}

std::unique_ptr<webrtc::VideoDecoderFactory> MakeBuiltAvcDecoderFactory(
    VideoProcessor* /*processor*/) {
  return std::make_unique<BuiltAvcDecoderFactory>(std::make_unique<AvcDecoderFactory>());
}

}  // namespace Sarvon
