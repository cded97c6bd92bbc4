/*
 * Builds and adjusts wave format descriptions. The factories set the sample type, channels, rate
 * and width. SetBlock derives the two byte counts from these. AdjustToPcm rewrites a float format
 * as integer PCM and then recomputes the same counts.
 */
#include "modules/audio/WaveFormat.h"

namespace zq {

namespace {

// Must run after any change to width, channels or rate. For example, 16 bits with 2 channels gives
// blockAlign 4, and at 48000 Hz that gives 192000 bytes per second.
void SetBlock(WaveFormat* format) {
  format->blockAlign = format->bitsPerSample * format->channels / 8;
  format->avgBytesPerSec = format->blockAlign * format->sampleRate;
}

}  // namespace

WaveFormat WaveFormat::Integer(int sampleRate, int channels, int bits, bool extensible) {
  WaveFormat format;
  format.extensible = extensible;
  format.type = SampleType::kInteger;
  format.channels = channels;
  format.sampleRate = sampleRate;
  format.bitsPerSample = bits;
  format.validBitsPerSample = extensible ? bits : 0;
  SetBlock(&format);
  return format;
}

WaveFormat WaveFormat::Float(int sampleRate, int channels, bool extensible) {
  // Going through Integer with 32 bits fills in the byte counts for 32-bit samples. Only the type
  // is then switched to float.
  WaveFormat format = Integer(sampleRate, channels, 32, extensible);
  format.type = SampleType::kFloat;
  return format;
}

void WaveFormat::AdjustToPcm(int formatCode) {
  if (type != SampleType::kFloat)
    return;
  // A float format at 48000 Hz, stereo, with code 0 becomes 8-bit PCM: blockAlign 2 and 96000
  // bytes per second.
  const int bits = BitsOfFormatCode(formatCode);
  type = SampleType::kInteger;
  if (extensible)
    validBitsPerSample = bits;
  bitsPerSample = bits;
  SetBlock(this);
}

bool WaveFormat::operator==(const WaveFormat& other) const {
  return extensible == other.extensible && type == other.type && channels == other.channels &&
         sampleRate == other.sampleRate && bitsPerSample == other.bitsPerSample &&
         validBitsPerSample == other.validBitsPerSample && blockAlign == other.blockAlign &&
         avgBytesPerSec == other.avgBytesPerSec;
}

// Any code other than 0 and 2, negative ones included, falls to 16 bits.
int BitsOfFormatCode(int formatCode) {
  switch (formatCode) {
    case 0:
      return 8;
    case 2:
      return 32;
    default:
      return 16;
  }
}

}  // namespace zq
