// The reports the input library hands to the device library, as values, and the one table of the
// eight modifier keys. A report is written to its bytes only when it is handed over
// (VirtualDevices), so the handlers never index report bytes.
#pragma once

#include <cstdint>

#include "common/LittleEndian.h"
#include "common/VirtualHidDevice.h"

namespace zq {

// The modifier keys in the bit order of a keyboard report's byte 0 (the HID order, which the
// combined record's modifier byte also uses): bit n is the virtual key kModifierKeys[n]. The one
// table for both directions, bits to keys and keys to bits.
constexpr uint8_t kModifierKeys[8] = {
    0xA2,  // left Ctrl
    0xA0,  // left Shift
    0xA4,  // left Alt
    0x5B,  // left Windows
    0xA3,  // right Ctrl
    0xA1,  // right Shift
    0xA5,  // right Alt
    0x5C,  // right Windows
};

// The report bit of a virtual-key code: 0 for every key that is no modifier.
constexpr uint8_t ModifierBit(uint8_t virtualKey) {
  for (int bit = 0; bit < 8; ++bit) {
    if (kModifierKeys[bit] == virtualKey)
      return static_cast<uint8_t>(1u << bit);
  }
  return 0;
}

// The HID boot keyboard report.
struct KeyboardReport {
  uint8_t modifiers = 0;
  uint8_t keys[6] = {};  // key usages, 0 for an empty position

  void Write(uint8_t out[kKeyboardReportLength]) const {
    out[0] = modifiers;
    out[1] = 0;
    for (int i = 0; i < 6; ++i)
      out[2 + i] = keys[i];
  }
};

// The mouse report of both mice: x and y are motion on the relative mouse and a position on the
// absolute one.
struct MouseReport {
  uint8_t buttons = 0;
  uint8_t wheel = 0;
  int16_t x = 0;
  int16_t y = 0;

  void Write(uint8_t out[kMouseReportLength]) const {
    out[0] = buttons;
    out[1] = wheel;
    common::StoreLe16(out + 2, static_cast<uint16_t>(x));
    common::StoreLe16(out + 4, static_cast<uint16_t>(y));
  }
};

}  // namespace zq
