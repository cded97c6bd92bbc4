// The encoder factory the server gives the peer connection factory: owns the inner
// AvcEncoderFactory and lets a creation request through only for one of its formats. Owned by
// libwebrtc from then on.
#pragma once

#include <memory>
#include <vector>

#include "server/webrtc/AvcEncoderFactory.h"

namespace Sarvon {

class BuiltAvcEncoderFactory : public webrtc::VideoEncoderFactory {
 public:
  explicit BuiltAvcEncoderFactory(std::unique_ptr<AvcEncoderFactory> inner);
  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override;
  CodecInfo QueryVideoEncoder(const webrtc::SdpVideoFormat& format) const override;
  // Null for a format the inner factory does not announce.
  std::unique_ptr<webrtc::VideoEncoder> CreateVideoEncoder(
      const webrtc::SdpVideoFormat& format) override;

 private:
  std::unique_ptr<AvcEncoderFactory> inner_;
};

// A factory whose encoders are bound to binding (not owned; it must outlive the factory).
std::unique_ptr<webrtc::VideoEncoderFactory> MakeBuiltAvcEncoderFactory(
    const AvcEncoderBinding* binding);

}  // namespace Sarvon
