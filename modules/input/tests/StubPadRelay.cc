// A PadRelay.dll for the input library's tests: slots are plugged, unplugged and written in
// memory, motors answer what the test sets, and a slot can be marked as another process's.
// Controls for the test: kry_stub_* (the names pass the library's export map).
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/PadRelayApi.h"

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Slot {
  bool ours = false;
  bool foreign = false;  // plugged by another process: plug-in refused
  XInputGamepad state{};
  int writes = 0;
  uint16_t motors[2] = {0, 0};
};

std::mutex lock;
Slot slots[5];
std::vector<int> calls;  // plug-ins (+slot) and unplugs (-slot) in order

bool Valid(uint32_t slot) {
  return slot >= 1 && slot <= 4;
}

}  // namespace

STUB_EXPORT int kry_CreateXboxDevice(uint32_t slot) {
  std::lock_guard<std::mutex> guard(lock);
  if (!Valid(slot))
    return 0;
  calls.push_back(static_cast<int>(slot));
  if (slots[slot].foreign)
    return 0;
  slots[slot].ours = true;
  return 1;
}

STUB_EXPORT int kry_DestoryXboxDevice(uint32_t slot) {
  std::lock_guard<std::mutex> guard(lock);
  if (!Valid(slot) || !slots[slot].ours)
    return 0;
  calls.push_back(-static_cast<int>(slot));
  slots[slot].ours = false;
  return 1;
}

STUB_EXPORT int kry_CheckDeviceStatus(uint32_t slot) {
  std::lock_guard<std::mutex> guard(lock);
  return Valid(slot) && slots[slot].ours ? 0 : 1;
}

STUB_EXPORT int kry_SetXboxKey(uint32_t slot, const XInputGamepad* state) {
  std::lock_guard<std::mutex> guard(lock);
  if (!Valid(slot) || state == nullptr || !slots[slot].ours)
    return 0;
  slots[slot].state = *state;
  ++slots[slot].writes;
  return 1;
}

STUB_EXPORT void kry_GetLedNumber(uint32_t slot, uint8_t* out) {
  if (Valid(slot) && out != nullptr)
    *out = static_cast<uint8_t>(slot);
}

STUB_EXPORT void kry_GetVibration(uint32_t slot, uint16_t* out) {
  std::lock_guard<std::mutex> guard(lock);
  if (Valid(slot) && out != nullptr && slots[slot].ours) {
    out[0] = slots[slot].motors[0];
    out[1] = slots[slot].motors[1];
  }
}

STUB_EXPORT void kry_stub_set_motors(uint32_t slot, uint16_t large, uint16_t small) {
  std::lock_guard<std::mutex> guard(lock);
  if (Valid(slot)) {
    slots[slot].motors[0] = large;
    slots[slot].motors[1] = small;
  }
}

STUB_EXPORT void kry_stub_set_foreign(uint32_t slot, int foreign) {
  std::lock_guard<std::mutex> guard(lock);
  if (Valid(slot))
    slots[slot].foreign = foreign != 0;
}

// 1 when this process holds the slot; the last state written and the number of writes.
STUB_EXPORT int kry_stub_slot(uint32_t slot, XInputGamepad* state, int* writes) {
  std::lock_guard<std::mutex> guard(lock);
  if (!Valid(slot))
    return 0;
  if (state != nullptr)
    *state = slots[slot].state;
  if (writes != nullptr)
    *writes = slots[slot].writes;
  return slots[slot].ours ? 1 : 0;
}

// Copies up to `capacity` plug (+slot) and unplug (-slot) calls; returns how many there were.
STUB_EXPORT int kry_stub_calls(int* out, int capacity) {
  std::lock_guard<std::mutex> guard(lock);
  for (int i = 0; i < capacity && i < static_cast<int>(calls.size()); ++i)
    out[i] = calls[i];
  return static_cast<int>(calls.size());
}
