// The 15-byte header of a cursor frame or event on channel 126, followed by the PNG image.
// Events (cursor hidden, mouse input) are exactly 15 bytes with every byte but the type 0; a
// captured fully transparent cursor and the cursor-hidden event share the type value 4.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Sarvon {

struct CursorPacket {
  static constexpr size_t kTypeOffset = 0;         // uint8
  static constexpr size_t kHotspotXOffset = 1;     // uint16
  static constexpr size_t kHotspotYOffset = 3;     // uint16
  static constexpr size_t kWidthOffset = 5;        // uint16
  static constexpr size_t kHeightOffset = 7;       // uint16
  static constexpr size_t kImageLengthOffset = 9;  // uint32
  static constexpr size_t kReservedOffset = 13;    // uint16, 0
  static constexpr size_t kSize = 15;

  // Captured frame types, and the events the conductor sends.
  static constexpr uint8_t kTypeNoImage = 0;
  static constexpr uint8_t kTypePng = 1;
  static constexpr uint8_t kTypeNoCursor = 3;
  static constexpr uint8_t kTypeTransparent = 4;
  static constexpr uint8_t kEventCursorHidden = 4;
  static constexpr uint8_t kEventMouseInput = 7;

  uint8_t type = 0;
  uint16_t hotspotX = 0;
  uint16_t hotspotY = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t imageLength = 0;

  // An event record: only the type set.
  static CursorPacket Event(uint8_t type);

  void Encode(uint8_t* out) const;
  static CursorPacket Decode(const uint8_t* data, size_t length);
};

static_assert(CursorPacket::kHotspotXOffset == CursorPacket::kTypeOffset + 1, "cursor layout");
static_assert(CursorPacket::kHotspotYOffset == CursorPacket::kHotspotXOffset + 2, "cursor layout");
static_assert(CursorPacket::kWidthOffset == CursorPacket::kHotspotYOffset + 2, "cursor layout");
static_assert(CursorPacket::kHeightOffset == CursorPacket::kWidthOffset + 2, "cursor layout");
static_assert(CursorPacket::kImageLengthOffset == CursorPacket::kHeightOffset + 2, "cursor layout");
static_assert(CursorPacket::kReservedOffset == CursorPacket::kImageLengthOffset + 4,
              "cursor layout");
static_assert(CursorPacket::kSize == CursorPacket::kReservedOffset + 2, "cursor size");

}  // namespace Sarvon
