// The control interface of the outside virtual Xbox 360 pad bus: its device interface class, its
// I/O control codes (device type 0x2A, buffered) and their buffers, little-endian. Slots are 1
// to 4.
#pragma once

#include <cstdint>

constexpr char kPadBusInterfaceClass[] = "{F679F562-3164-42CE-A4DB-E7DDBE723909}";

enum PadBusControlCode : uint32_t {
  kIoctlPadBusPlugIn = 0x2AA004,      // in PadBusPlugIn (flags 0), no output
  kIoctlPadBusUnplug = 0x2AA008,      // in PadBusPlugIn (flags 1), no output
  kIoctlPadBusReport = 0x2AE010,      // in PadBusReport, out PadBusFeedback
  kIoctlPadBusIsPlugged = 0x2AE404,   // in 1 byte slot, out uint32 (non-zero: plugged)
  kIoctlPadBusEmptySlots = 0x2AE408,  // no input, out 1 byte: empty slots
  kIoctlPadBusSlotOwner = 0x2AE40C,   // in 1 byte slot, out uint32: the plugging process
};

// 16 bytes: size (16), slot, flags (0 plug in, 1 unplug), 0.
constexpr uint32_t kPadBusPlugInSize = 16;
// 28 bytes: size (28), slot, 0x00, 0x14, the 12-byte game-pad state, 6 zero bytes.
constexpr uint32_t kPadBusReportSize = 28;
// 9 bytes: [1] 0x08 when valid, [3] large motor, [4] small motor, [8] LED.
constexpr uint32_t kPadBusFeedbackSize = 9;
constexpr uint8_t kPadBusFeedbackValid = 0x08;
