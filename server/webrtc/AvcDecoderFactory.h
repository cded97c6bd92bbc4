// The inner decoder factory: announces the server's H.264 formats (so the offer can name them as
// receivable) and makes no decoder: the server receives no video.
#pragma once

#include <memory>
#include <vector>

#include "rtc/VideoEncoder.h"

namespace Sarvon {

class AvcDecoderFactory : public webrtc::VideoDecoderFactory {
 public:
  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override;
  std::unique_ptr<webrtc::VideoDecoder> CreateVideoDecoder(
      const webrtc::SdpVideoFormat& format) override;
};

}  // namespace Sarvon
