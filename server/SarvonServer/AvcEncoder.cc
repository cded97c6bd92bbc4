/*
 * Makes the AVC encoder from its binding, or returns null where IsSupported() says no. The codec
 * description is ignored.
 */
#include "server/SarvonServer/AvcEncoder.h"

#include "server/SarvonServer/AvcEncoderImpl.h"

namespace Sarvon {

std::unique_ptr<webrtc::VideoEncoder> AvcEncoder::Create(const cricket::VideoCodec& /*codec*/,
                                                         const AvcEncoderBinding& binding) {
  if (!IsSupported())
    return nullptr;
  return AvcEncoderImpl::Create(binding);
}

}  // namespace Sarvon
