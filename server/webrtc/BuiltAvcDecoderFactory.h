// The decoder factory the server gives the peer connection factory: owns the inner
// AvcDecoderFactory and filters requests by its formats; every request gives null.
#pragma once

#include <memory>
#include <vector>

#include "server/webrtc/AvcDecoderFactory.h"

namespace Sarvon {

class VideoProcessor;

class BuiltAvcDecoderFactory : public webrtc::VideoDecoderFactory {
 public:
  explicit BuiltAvcDecoderFactory(std::unique_ptr<AvcDecoderFactory> inner);
  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override;
  std::unique_ptr<webrtc::VideoDecoder> CreateVideoDecoder(
      const webrtc::SdpVideoFormat& format) override;

 private:
  std::unique_ptr<AvcDecoderFactory> inner_;
};

// processor is not used.
std::unique_ptr<webrtc::VideoDecoderFactory> MakeBuiltAvcDecoderFactory(VideoProcessor* processor);

}  // namespace Sarvon
