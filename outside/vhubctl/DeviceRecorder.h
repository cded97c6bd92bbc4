// What the stand-in device library keeps: every device made, the newest reports handed over (byte
// for byte, with their arrival time; kVhubKeptReports of them), the host keyboard's Caps Lock and
// Num Lock as the keyboard reports toggle them, and which creation is to fail. Thread-safe: any
// thread may call anything; one lock guards it all, held only to copy a report in or out.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/VirtualHidDevice.h"
#include "outside/vhubctl/VhubctlInspect.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace vhub {

class DeviceRecorder {
 public:
  // A device as the caller sees it; the handle is its address and stays valid (as a dead device)
  // until the library is unloaded, so a stale handle is refused rather than read freed.
  struct Device {
    VhubDeviceInfo info;
    uint8_t lastReport[16];  // the previous report, for key and button edges
  };

  // The device made for a description, or null when the description is unusable or its kind was
  // told to fail.
  Device* Create(const VirtualHidDeviceDesc* desc) EXCLUDES(lock_);
  bool Destroy(void* handle) EXCLUDES(lock_);
  // Records a report of `length` bytes to a live device; null when the handle is not one. The
  // device's previous report is copied to `previous` (all zero before the first).
  Device* Record(void* handle, const uint8_t* report, uint32_t length, uint8_t previous[16])
      EXCLUDES(lock_);

  int DeviceCount() EXCLUDES(lock_);
  bool DeviceAt(int index, VhubDeviceInfo* out) EXCLUDES(lock_);
  uint64_t ReportCount() EXCLUDES(lock_);
  bool ReportAt(uint64_t index, VhubReportInfo* out) EXCLUDES(lock_);
  void Clear() EXCLUDES(lock_);
  void FailNextCreate(uint32_t kind) EXCLUDES(lock_);
  int LiveDevices() EXCLUDES(lock_);

 private:
  platform::Mutex lock_;
  std::vector<std::unique_ptr<Device>> devices_ GUARDED_BY(lock_);  // in creation order
  // Cleared dead devices, kept for their handles.
  std::vector<std::unique_ptr<Device>> graveyard_ GUARDED_BY(lock_);
  std::map<void*, Device*> live_ GUARDED_BY(lock_);
  std::deque<VhubReportInfo> reports_ GUARDED_BY(lock_);
  uint64_t firstReport_ GUARDED_BY(lock_) = 0;  // index of reports_.front()
  uint32_t nextId_ GUARDED_BY(lock_) = 1;
  uint32_t failKind_ GUARDED_BY(lock_) = 0;
};

}  // namespace vhub
