// The host keyboard's toggle keys as GetKeyState(VK_CAPITAL / VK_NUMLOCK / VK_SCROLL) reports
// them: bit 0 of the result is set while the key's light is on.
//
// Windows keeps this state in its input system; here whatever drives the host keyboard (the
// virtual device library) writes it with SetKeyToggled, and every process of the machine reads it
// from "keyboard-toggles" in the platform root ("<virtual-key> <0|1>" a line). A key never written
// is off.
#pragma once

#include <cstdint>

namespace platform {

constexpr int kVkCapital = 0x14;  // VK_CAPITAL: Caps Lock
constexpr int kVkNumLock = 0x90;  // VK_NUMLOCK
constexpr int kVkScroll = 0x91;   // VK_SCROLL

// GetKeyState for a toggle key: 1 when its light is on, 0 otherwise (also for other keys).
int16_t GetKeyState(int virtualKey);

// Sets a toggle key's state for the whole machine; false when it cannot be stored.
bool SetKeyToggled(int virtualKey, bool on);

}  // namespace platform
