// The exports of PadRelay.dll, the virtual Xbox 360 pad library, and the XInput game-pad state
// they take. Slots (user indexes) are 1 to 4; a slot outside that range has no effect and gives
// the failure result. Callers serialise their calls (the library has no lock of its own).
#pragma once

#include <cstdint>

// The public XInput game-pad state, 12 bytes, little-endian.
struct XInputGamepad {
  uint16_t buttons;
  uint8_t left_trigger;
  uint8_t right_trigger;
  int16_t thumb_lx;
  int16_t thumb_ly;
  int16_t thumb_rx;
  int16_t thumb_ry;
};
static_assert(sizeof(XInputGamepad) == 12, "XInput game-pad state is 12 bytes");

// 1 when the slot is plugged afterwards and owned by this process, else 0.
using KryCreateXboxDeviceFn = int (*)(uint32_t slot);
// 1 when the unplug request succeeded.
using KryDestoryXboxDeviceFn = int (*)(uint32_t slot);
// The state is kept as the slot's last state, then written to the pad: 1 on success.
using KrySetXboxKeyFn = int (*)(uint32_t slot, const XInputGamepad* state);
// 0 when this library plugged the slot, 1 otherwise; asks the bus nothing.
using KryCheckDeviceStatusFn = int (*)(uint32_t slot);
// On success *out = LED byte + 1, else untouched.
using KryGetLedNumberFn = void (*)(uint32_t slot, uint8_t* out);
// On success out = {large motor x 256, small motor x 256} ({0, 0} for invalid feedback); a
// failed request leaves out untouched.
using KryGetVibrationFn = void (*)(uint32_t slot, uint16_t* out);
// One stick axis into the slot's last state, then written: 1 on success.
using KrySetAxisFn = int (*)(uint32_t slot, int16_t value);
