// Key tables of the device library: the Windows virtual-key code of a key to its HID keyboard
// usage (what keyboard_virtual_key_map_hid_key answers), and a HID usage to the X key symbol the
// desktop replay presses.
#pragma once

#include <cstdint>

namespace vhub {

// HID keyboard usages the library itself looks at.
constexpr uint8_t kUsageCapsLock = 0x39;
constexpr uint8_t kUsageNumLock = 0x53;

// The usage of a virtual key; 0 for a key without one.
uint8_t VirtualKeyToUsage(uint8_t virtualKey);

// The X key symbol of a usage; 0 (NoSymbol) when the desktop has no such key.
unsigned long UsageToKeysym(uint8_t usage);

// The X key symbol of modifier bit `bit` (0 left Ctrl ... 7 right Windows) of a keyboard report.
unsigned long ModifierBitToKeysym(int bit);

}  // namespace vhub
