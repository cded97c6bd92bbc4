/*
 * Reports the SupportedH264Formats list as decodable, yet CreateVideoDecoder returns null for any
 * format it is asked for.
 */
#include "server/webrtc/AvcDecoderFactory.h"

#include "server/webrtc/H264Formats.h"

namespace Sarvon {

std::vector<webrtc::SdpVideoFormat> AvcDecoderFactory::GetSupportedFormats() const {
  return SupportedH264Formats();
}

std::unique_ptr<webrtc::VideoDecoder> AvcDecoderFactory::CreateVideoDecoder(
    const webrtc::SdpVideoFormat& /*format*/) {
  return nullptr;
}

}  // namespace Sarvon
