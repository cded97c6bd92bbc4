// The 12-byte header of an audio frame on channel 111 (both directions), followed by one Opus
// packet of 480 samples per channel. The whole frame is at most 1024 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Sarvon {

struct AudioPacketHeader {
  static constexpr size_t kRateOffset = 0;         // uint16, 48000
  static constexpr size_t kChannelsOffset = 2;     // uint16, 2
  static constexpr size_t kCaptureRateOffset = 4;  // uint16, capture's rate (low 16 bits)
  static constexpr size_t kLengthOffset = 6;       // uint32, audio bytes that follow
  static constexpr size_t kBitsOffset = 10;        // uint16, 16
  static constexpr size_t kSize = 12;
  static constexpr size_t kMaxFrameSize = 1024;
  static constexpr size_t kMaxAudioBytes = kMaxFrameSize - kSize;  // 1012

  uint16_t rate = 48000;
  uint16_t channels = 2;
  uint16_t captureRate = 0;
  uint32_t length = 0;
  uint16_t bitsPerSample = 16;

  void Encode(uint8_t* out) const;
  static AudioPacketHeader Decode(const uint8_t* data, size_t length);
};

static_assert(AudioPacketHeader::kChannelsOffset == AudioPacketHeader::kRateOffset + 2,
              "audio layout");
static_assert(AudioPacketHeader::kCaptureRateOffset == AudioPacketHeader::kChannelsOffset + 2,
              "audio layout");
static_assert(AudioPacketHeader::kLengthOffset == AudioPacketHeader::kCaptureRateOffset + 2,
              "audio layout");
static_assert(AudioPacketHeader::kBitsOffset == AudioPacketHeader::kLengthOffset + 4,
              "audio layout");
static_assert(AudioPacketHeader::kSize == AudioPacketHeader::kBitsOffset + 2, "audio size");

}  // namespace Sarvon
