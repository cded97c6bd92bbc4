/*
 * Wraps one Opus encoder, created once through CreateEncoder with the rate and channel count of
 * the delivered frames; EncodeFrame then turns each frame into one packet. Frames arrive as
 * interleaved PCM of one to four bytes per sample and are first narrowed into samples_, a reused
 * 16-bit buffer, because opus_encode is given 16-bit samples. Failures are reported through the
 * shared event throttle with Opus's error text.
 */
#include "modules/audio/OpusCodecPCM.h"

#include <opus/opus.h>

#include <cstring>

#include "common/AudioModuleApi.h"

namespace zq {

OpusCodecPCM::OpusCodecPCM(common::EventThrottle* events) : events_(events) {}

OpusCodecPCM::~OpusCodecPCM() {
  if (encoder_ != nullptr)
    opus_encoder_destroy(encoder_);
}

bool OpusCodecPCM::CreateEncoder(int sampleRate, int bitsPerSample, int channels) {
  // A second call fails without touching the existing encoder or its settings.
  if (encoder_ != nullptr || decoder_ != nullptr)
    return false;
  sampleRate_ = sampleRate;
  bitsPerSample_ = bitsPerSample;
  channels_ = channels;
  int error = OPUS_OK;
  encoder_ = opus_encoder_create(sampleRate, channels, OPUS_APPLICATION_AUDIO, &error);
  // Both a null encoder and a negative error count as failure; any encoder obtained is destroyed
  // so HasEncoder stays false.
  if (encoder_ == nullptr || error < 0) {
    if (encoder_ != nullptr)
      opus_encoder_destroy(encoder_);
    encoder_ = nullptr;
    events_->Report(kAudioEventCreateEncoder, "create encoder fail! %s", opus_strerror(error));
    return false;
  }
  return true;
}

bool OpusCodecPCM::ToSixteenBits(const uint8_t* pcm, int bytes, int sampleBits) {
  const int width = sampleBits / 8;
  if (sampleBits % 8 != 0 || width < 1 || width > 4)
    return false;
  // A trailing partial sample is dropped by the integer division.
  const size_t count = static_cast<size_t>(bytes / width);
  samples_.resize(count);
  if (width == 2) {
    std::memcpy(samples_.data(), pcm, count * 2);
    return true;
  }
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* s = pcm + i * width;
    switch (width) {
      case 1:
        // 8-bit PCM is unsigned: 128 is silence and becomes 0, and 255 becomes 32512.
        samples_[i] = static_cast<int16_t>((static_cast<int>(s[0]) - 128) * 256);
        break;
      case 3:
        // Wider samples are little-endian; keeping the two most significant bytes drops the low
        // bits, e.g. 24-bit bytes 0x12 0x34 0x56 give 0x5634.
        samples_[i] = static_cast<int16_t>(s[1] | (s[2] << 8));
        break;
      default:
        samples_[i] = static_cast<int16_t>(s[2] | (s[3] << 8));
        break;
    }
  }
  return true;
}

bool OpusCodecPCM::EncodeFrame(const uint8_t* pcm,
                               int bytes,
                               int sampleBits,
                               std::vector<uint8_t>* packet) {
  packet->clear();
  if (pcm == nullptr || bytes <= 0)
    return false;
  if (encoder_ == nullptr)
    return false;
  // channels_ comes from CreateEncoder, so each frame must have the channel count the encoder was
  // made for.
  const int sampleFrameBytes = channels_ * sampleBits / 8;
  if (sampleFrameBytes <= 0 || !ToSixteenBits(pcm, bytes, sampleBits)) {
    events_->Report(kAudioEventEncode, "encode fail! %s", opus_strerror(OPUS_BAD_ARG));
    return false;
  }
  // Example: a 3840-byte frame of stereo 32-bit samples is 480 sample frames, and the packet
  // buffer gets 480 × 2 × 2 + 4 = 1924 bytes.
  const int frameSize = bytes / sampleFrameBytes;
  // Room for the 16-bit frame plus one sample frame: far above any packet Opus makes of it.
  const int sixteenBitBytes = frameSize * channels_ * 2;
  packet->resize(static_cast<size_t>(sixteenBitBytes + channels_ * 2));
  const opus_int32 result = opus_encode(encoder_, samples_.data(), frameSize, packet->data(),
                                        static_cast<opus_int32>(packet->size()));
  if (result < 0) {
    packet->clear();
    events_->Report(kAudioEventEncode, "encode fail! %s", opus_strerror(result));
    return false;
  }
  // A non-negative result is the packet's length in bytes.
  packet->resize(static_cast<size_t>(result));
  return true;
}

}  // namespace zq
