/*
 * Both factories are empty subclasses of their interfaces; each call makes a new reference-counted
 * instance owned by the returned scoped_refptr.
 */
#include "rtc/AudioCodecs.h"

namespace webrtc {
namespace {
class BuiltinAudioEncoderFactory : public AudioEncoderFactory {};
class BuiltinAudioDecoderFactory : public AudioDecoderFactory {};
}  // namespace

rtc::scoped_refptr<AudioEncoderFactory> CreateBuiltinAudioEncoderFactory() {
  return rtc::make_ref_counted<BuiltinAudioEncoderFactory>();
}

rtc::scoped_refptr<AudioDecoderFactory> CreateBuiltinAudioDecoderFactory() {
  return rtc::make_ref_counted<BuiltinAudioDecoderFactory>();
}

}  // namespace webrtc
