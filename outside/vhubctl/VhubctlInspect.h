// The stand-in device library's own exports, beside the six of the contract: tests read back
// every device and report it was given, make a creation fail, and wait for the desktop replay.
#pragma once

#include <cstdint>

struct VhubDeviceInfo {
  uint32_t id;  // 1, 2, ... in order of creation
  uint32_t kind;
  uint32_t vendor_id;
  uint32_t product_id;
  int32_t alive;  // 0 once destroyed
  char name[32];  // cut to 31 bytes
};

struct VhubReportInfo {
  uint64_t time_ns;  // CLOCK_MONOTONIC when the report was handed over
  uint32_t device_id;
  uint32_t kind;
  uint32_t length;
  uint8_t bytes[16];  // the first `length` bytes as given
};

// Devices in order of creation, destroyed ones included.
using VhubDeviceCountFn = int (*)();
using VhubDeviceAtFn = int (*)(int index, VhubDeviceInfo* out);  // 0, or -1 out of range
// Reports in order of arrival since the last clear. The count counts every one; the newest
// kVhubKeptReports are kept (about 160 KB: a server that runs for days holds no more of this
// library than of the real one), an older index answers -1.
constexpr uint64_t kVhubKeptReports = 4096;
using VhubReportCountFn = uint64_t (*)();
using VhubReportAtFn = int (*)(uint64_t index, VhubReportInfo* out);
// Forgets every report and every destroyed device.
using VhubClearFn = void (*)();
// The next creation of a device of that kind answers null (0: none fails).
using VhubFailNextCreateFn = void (*)(uint32_t kind);
// 1 while reports are replayed into an X display.
using VhubReplayingFn = int (*)();
// Waits until every report handed over so far has been replayed into the display and the display
// has answered; 0, or -1 after timeout_ms.
using VhubWaitReplayedFn = int (*)(int timeout_ms);
