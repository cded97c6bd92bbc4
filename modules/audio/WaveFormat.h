// The device's mix format, in the terms of a Windows wave format: a plain or extensible header
// with an integer (PCM) or IEEE float sample type.
#pragma once

#include <cstdint>

namespace zq {

struct WaveFormat {
  enum class SampleType { kInteger, kFloat };

  bool extensible = false;                 // WAVE_FORMAT_EXTENSIBLE with a sub-format
  SampleType type = SampleType::kInteger;  // format tag, or the sub-format when extensible
  int channels = 0;
  int sampleRate = 0;
  int bitsPerSample = 0;
  int validBitsPerSample = 0;  // extensible only
  int blockAlign = 0;          // bytes per sample frame
  int avgBytesPerSec = 0;

  static WaveFormat Integer(int sampleRate, int channels, int bits, bool extensible = false);
  static WaveFormat Float(int sampleRate, int channels, bool extensible = false);

  // Turns a float format into integer PCM of the width the SampleFormatCode names (0: 8 bits,
  // 1: 16, 2: 32); an integer format is left as it is, whatever the code.
  void AdjustToPcm(int formatCode);

  bool operator==(const WaveFormat& other) const;
};

// The sample width that a SampleFormatCode names: 8, 16 or 32 bits.
int BitsOfFormatCode(int formatCode);

}  // namespace zq
