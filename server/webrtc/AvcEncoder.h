// The server's H.264 encoder type for libwebrtc: the base of AvcEncoderImpl, which does not
// encode but pulls the video module's access units.
#pragma once

#include <memory>

#include "rtc/VideoCodec.h"
#include "rtc/VideoEncoder.h"
#include "server/webrtc/AvcEncoderBinding.h"

namespace Sarvon {

class AvcEncoder : public webrtc::VideoEncoder {
 public:
  // A new adapter bound to binding; the codec is not looked at.
  static std::unique_ptr<webrtc::VideoEncoder> Create(const cricket::VideoCodec& codec,
                                                      const AvcEncoderBinding& binding);
  static bool IsSupported() { return true; }
};

}  // namespace Sarvon
