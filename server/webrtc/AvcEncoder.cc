/*
 * Create returns null when IsSupported is false, which the header makes constant true; otherwise
 * it hands the binding to AvcEncoderImpl::Create.
 */
#include "server/webrtc/AvcEncoder.h"

#include "server/webrtc/AvcEncoderImpl.h"

namespace Sarvon {

std::unique_ptr<webrtc::VideoEncoder> AvcEncoder::Create(const cricket::VideoCodec& /*codec*/,
                                                         const AvcEncoderBinding& binding) {
  if (!IsSupported())
    return nullptr;
  return AvcEncoderImpl::Create(binding);
}

}  // namespace Sarvon
