// The client's input records as values: each is read from its bytes once, by Parse, which takes
// exactly the record's length (kLength; the caller has checked it), so a handler never indexes
// record bytes. The feedback records that go back to the client are written once, by Write.
// Multi-byte fields are little-endian; the layouts and type bytes are in common/InputModuleApi.h.
#pragma once

#include <cstdint>

#include "common/InputModuleApi.h"
#include "common/PadRelayApi.h"

namespace zq {

// Type 1: the whole set of keys the client holds.
struct KeyboardStateMessage {
  static constexpr int kLength = kKeyboardStateMessageLength;
  static KeyboardStateMessage Parse(const uint8_t* record);

  // The codes the record holds: the count cut to seven.
  int KeyCount() const { return count < 7 ? count : 7; }

  bool capsLock = false;  // the client's Caps Lock is on
  uint8_t count = 0;      // as sent, which may name more codes than the record holds
  uint8_t keys[7] = {};   // virtual-key codes, modifiers by their left or right code
};

// The pointer block that every mouse record carries: 8 bytes, the position for the absolute mouse
// and the motion for the relative one.
struct PointerBlock {
  static PointerBlock Parse(const uint8_t* block);

  uint16_t x = 0;  // 0..0x7FFF across the screen
  uint16_t y = 0;
  int16_t dx = 0;
  int16_t dy = 0;
};

// Type 2.
struct MouseMessage {
  static constexpr int kLength = kMouseMessageLength;
  static MouseMessage Parse(const uint8_t* record);

  uint8_t wheel = 0;
  uint8_t buttons = 0;  // bit 0 left, 1 right, 2 middle
  PointerBlock pointer;
};

// Type 3.
struct PadStateMessage {
  static constexpr int kLength = kPadStateMessageLength;
  static PadStateMessage Parse(const uint8_t* record);

  uint8_t padId = 0;
  XInputGamepad state{};
};

// Type 4.
struct PadPlugMessage {
  static constexpr int kLength = kPadPlugMessageLength;
  static PadPlugMessage Parse(const uint8_t* record);

  uint8_t padId = 0;
  uint8_t action = 0;  // 1 plug in, 0 unplug
};

// Type 5.
struct KeyEventMessage {
  static constexpr int kLength = kKeyEventMessageLength;
  static KeyEventMessage Parse(const uint8_t* record);

  bool down = false;
  uint8_t virtualKey = 0;
};

// Type 6.
struct MouseButtonMessage {
  static constexpr int kLength = kMouseButtonMessageLength;
  static MouseButtonMessage Parse(const uint8_t* record);

  static constexpr uint8_t kPress = 7;
  static constexpr uint8_t kRelease = 8;

  uint8_t action = 0;    // kPress, kRelease, any other value moves
  uint8_t button = 0;    // for press and release: 1 left, 2 middle, 3 right
  PointerBlock pointer;  // for a move
  uint8_t wheel = 0;
  bool echo = false;  // report as relative motion and echo the cursor position
};

// The data channel's combined keyboard and mouse record; its type byte is not read.
struct ZmarlInputMessage {
  static constexpr int kLength = kZmarlInputMessageLength;
  static ZmarlInputMessage Parse(const uint8_t* record);

  // The key state it stands for: the key of each modifier bit set, in bit order, then the other
  // keys, at most six codes in all.
  KeyboardStateMessage KeyboardState() const;
  MouseMessage mouse;     // its mouse part: wheel, buttons and the four coordinates
  uint8_t modifiers = 0;  // in the bit order of the keyboard report
  bool capsLock = false;
  uint8_t count = 0;  // as sent
  uint8_t keys[6] = {};
};

// Feedback: a pad's motor speeds.
struct PadVibrationMessage {
  static constexpr int kLength = kPadVibrationMessageLength;
  void Write(uint8_t out[kLength]) const;

  uint8_t padId = 0;
  uint8_t large = 0;  // the high byte of each motor's speed
  uint8_t small = 0;
};

// Feedback: the host cursor's position, 0..32767 across the primary screen.
struct CursorPositionMessage {
  static constexpr int kLength = kCursorPositionMessageLength;
  void Write(uint8_t out[kLength]) const;

  uint16_t x = 0;
  uint16_t y = 0;
};

}  // namespace zq
