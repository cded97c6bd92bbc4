// The 9-byte header of a video frame on channel 96, followed by one H.264 access unit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Sarvon {

struct VideoPacketHeader {
  static constexpr size_t kWidthOffset = 0;      // uint16
  static constexpr size_t kHeightOffset = 2;     // uint16
  static constexpr size_t kFrameKindOffset = 4;  // uint8: 3 key frame, any other a delta frame
  static constexpr size_t kLengthOffset = 5;     // uint32, access-unit bytes that follow
  static constexpr size_t kSize = 9;
  static constexpr uint8_t kKeyFrame = 3;

  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t frameKind = 0;
  uint32_t length = 0;

  bool IsKeyFrame() const { return frameKind == kKeyFrame; }
  void Encode(uint8_t* out) const;
  static VideoPacketHeader Decode(const uint8_t* data, size_t length);
};

static_assert(VideoPacketHeader::kHeightOffset == VideoPacketHeader::kWidthOffset + 2,
              "video layout");
static_assert(VideoPacketHeader::kFrameKindOffset == VideoPacketHeader::kHeightOffset + 2,
              "video layout");
static_assert(VideoPacketHeader::kLengthOffset == VideoPacketHeader::kFrameKindOffset + 1,
              "video layout");
static_assert(VideoPacketHeader::kSize == VideoPacketHeader::kLengthOffset + 4, "video size");

}  // namespace Sarvon
