// The inner encoder factory: announces the server's H.264 formats and makes, for an H.264 request,
// an AvcEncoderImpl bound to the session's binding. Anything else (VP8 among them) gets no encoder:
// the adapter only ever delivers H.264. Owned by BuiltAvcEncoderFactory; the binding is not owned
// and outlives it (the WebRTC conductor's).
#pragma once

#include <memory>
#include <vector>

#include "rtc/VideoEncoder.h"
#include "server/webrtc/AvcEncoderBinding.h"

namespace Sarvon {

class AvcEncoderFactory : public webrtc::VideoEncoderFactory {
 public:
  explicit AvcEncoderFactory(const AvcEncoderBinding* binding);
  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override;
  CodecInfo QueryVideoEncoder(const webrtc::SdpVideoFormat& format) const override;
  std::unique_ptr<webrtc::VideoEncoder> CreateVideoEncoder(
      const webrtc::SdpVideoFormat& format) override;

 private:
  const AvcEncoderBinding* binding_;
};

}  // namespace Sarvon
