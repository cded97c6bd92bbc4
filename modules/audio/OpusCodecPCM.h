// The encoder object: one Opus packet per frame of interleaved PCM. Opus takes 16-bit samples
// here, so frames of other sample widths are converted first.
#pragma once

#include <cstdint>
#include <vector>

#include "common/EventThrottle.h"

struct OpusEncoder;
struct OpusDecoder;

namespace zq {

class OpusCodecPCM {
 public:
  explicit OpusCodecPCM(common::EventThrottle* events);
  virtual ~OpusCodecPCM();

  OpusCodecPCM(const OpusCodecPCM&) = delete;
  OpusCodecPCM& operator=(const OpusCodecPCM&) = delete;

  // Makes the encoder (application "audio", Opus's default settings). False, with event 22001,
  // when Opus refuses; false without an event when an encoder exists already.
  bool CreateEncoder(int sampleRate, int bitsPerSample, int channels);
  bool HasEncoder() const { return encoder_ != nullptr; }

  // Encodes one frame whose samples are sampleBits wide (8 unsigned, 16, 24 or 32 signed) into
  // *packet. False, and no packet, for an empty frame, without an encoder, or when Opus fails
  // (event 22003 with Opus's text).
  bool EncodeFrame(const uint8_t* pcm, int bytes, int sampleBits, std::vector<uint8_t>* packet);

  int sampleRate() const { return sampleRate_; }
  int bitsPerSample() const { return bitsPerSample_; }
  int channels() const { return channels_; }

 private:
  // Fills samples_ with the frame as 16-bit samples; false for an unsupported width.
  bool ToSixteenBits(const uint8_t* pcm, int bytes, int sampleBits);

  common::EventThrottle* events_;
  OpusEncoder* encoder_ = nullptr;
  OpusDecoder* decoder_ = nullptr;  // never filled
  int sampleRate_ = 0;
  int bitsPerSample_ = 0;
  int channels_ = 0;
  std::vector<int16_t> samples_;
};

}  // namespace zq
