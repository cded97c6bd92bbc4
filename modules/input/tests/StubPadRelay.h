// The test controls of StubPadRelay.dll.
#pragma once

#include <cstdint>

#include "common/PadRelayApi.h"

using StubSetMotorsFn = void (*)(uint32_t slot, uint16_t large, uint16_t small);
using StubSetForeignFn = void (*)(uint32_t slot, int foreign);
using StubSlotFn = int (*)(uint32_t slot, XInputGamepad* state, int* writes);
using StubCallsFn = int (*)(int* out, int capacity);
