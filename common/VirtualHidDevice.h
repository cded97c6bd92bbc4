// The contract of the outside virtual USB device library "vhubctl.dll": the device description
// and the six functions the input library resolves by name. Calls come from several threads:
// mouse reports under the input library's mouse lock, keyboard reports from the thread that
// delivers keyboard records; creation and destruction on the thread that creates the input object.
#pragma once

#include <cstdint>

enum VirtualHidKind : uint32_t {
  kVirtualHidKeyboard = 1,
  kVirtualHidRelativeMouse = 2,
  kVirtualHidAbsoluteMouse = 3,
  kVirtualHidTouchScreen = 4,
};

// The name pointers (both the same text) are valid only during the create call.
struct VirtualHidDeviceDesc {
  uint32_t kind;  // VirtualHidKind
  uint32_t vendor_id;
  uint32_t product_id;
  const char* name;
  const char* instance_name;
};

// The HID boot keyboard report: modifier bits, 0, six key usages (0 = empty position).
constexpr int kKeyboardReportLength = 8;
// Buttons (bit 0 left, 1 right, 2 middle), wheel, int16 x, int16 y (little-endian). On the
// relative mouse x and y are motion (-127..127), on the absolute mouse 0..0x7FFF spans the screen.
constexpr int kMouseReportLength = 6;
constexpr int kAbsoluteMouseMax = 0x7FFF;

// The six functions, by the names they are exported under. An opaque device handle is null when
// the device could not be made; results of destroy and of the report functions are not used.
using UsbHidCreateFn = void* (*)(const VirtualHidDeviceDesc* desc);
using UsbHidDestroyFn = int (*)(void* device);
using UsbHidKeyboardReportFn = int (*)(void* device, const uint8_t* report);  // 8 bytes
using UsbHidMouseReportFn = int (*)(void* device, const uint8_t* report);     // 6 bytes
using UsbHidTouchReportFn = int (*)(void* device, const uint8_t* report, int length);
using VirtualKeyToHidFn = uint8_t (*)(uint8_t virtualKey);
