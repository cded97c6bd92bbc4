// vhubctl.dll, the stand-in of the outside virtual USB device library: the six functions of its
// contract and the inspection exports of VhubctlInspect.h. Devices exist only as records here;
// while an X display is reachable (DISPLAY) when the first device is made, keyboard and mouse
// reports are also replayed into it until the last device is destroyed.
#include <cstring>
#include <memory>

#include "common/VirtualHidDevice.h"
#include "outside/vhubctl/DeviceRecorder.h"
#include "outside/vhubctl/HidUsages.h"
#include "outside/vhubctl/VhubctlInspect.h"
#include "outside/vhubctl/XTestReplay.h"
#include "platform/KeyboardToggles.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

#define VHUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct LibraryState {
  vhub::DeviceRecorder recorder;
  // The desktop replay: made with the first live device, ended with the last. The report path
  // holds the lock only to queue.
  platform::Mutex replayLock;
  std::unique_ptr<vhub::XTestReplay> replay GUARDED_BY(replayLock);
};

// Made when the library is loaded, released when it is unloaded. Not a static object: a host's
// own static objects may still destroy their devices while the process exits, and this library's
// static objects would be destroyed before theirs, while its unload routine runs after them all.
LibraryState* state = new LibraryState;

// Runs at dlclose, or at the process's end after every static object; the host calls in no more
// by then. A replay still running replays what is queued and closes.
__attribute__((destructor)) void ReleaseAtUnload() {
  delete state;
  state = nullptr;
}

vhub::DeviceRecorder& Recorder() {
  return state->recorder;
}

bool Contains(const uint8_t* report, uint8_t usage) {
  for (int i = 2; i < 8; ++i) {
    if (report[i] == usage)
      return true;
  }
  return false;
}

// The host's toggle keys follow the presses of Caps Lock and Num Lock on any keyboard.
void ModelToggles(const uint8_t* report, const uint8_t* previous) {
  if (Contains(report, vhub::kUsageCapsLock) && !Contains(previous, vhub::kUsageCapsLock)) {
    platform::SetKeyToggled(platform::kVkCapital,
                            (platform::GetKeyState(platform::kVkCapital) & 1) == 0);
  }
  if (Contains(report, vhub::kUsageNumLock) && !Contains(previous, vhub::kUsageNumLock)) {
    platform::SetKeyToggled(platform::kVkNumLock,
                            (platform::GetKeyState(platform::kVkNumLock) & 1) == 0);
  }
}

int Report(void* device, const uint8_t* report, uint32_t length, uint32_t expectedKind) {
  uint8_t previous[16];
  vhub::DeviceRecorder::Device* recorded = Recorder().Record(device, report, length, previous);
  if (recorded == nullptr)
    return -1;
  const uint32_t kind = recorded->info.kind;
  if (expectedKind == 1 && kind == 1)
    ModelToggles(report, previous);
  if (kind == expectedKind || (expectedKind == 2 && kind == 3)) {
    platform::MutexLock guard(&state->replayLock);
    if (state->replay) {
      uint8_t padded[8] = {};
      std::memcpy(padded, report, length < 8 ? length : 8);
      state->replay->Queue(kind, padded, previous);
    }
  }
  return 0;
}

}  // namespace

VHUB_EXPORT void* usbhid_keyboard_mouse_create(const VirtualHidDeviceDesc* desc) {
  void* device = Recorder().Create(desc);
  if (device != nullptr) {
    platform::MutexLock guard(&state->replayLock);
    if (!state->replay)
      state->replay = vhub::XTestReplay::Open();
  }
  return device;
}

VHUB_EXPORT int usbhid_keyboard_mouse_destroy(void* device) {
  if (!Recorder().Destroy(device))
    return -1;
  std::unique_ptr<vhub::XTestReplay> ended;
  {
    platform::MutexLock guard(&state->replayLock);
    if (Recorder().LiveDevices() == 0)
      ended = std::move(state->replay);
  }
  return 0;  // `ended` replays what is queued and closes outside the lock
}

VHUB_EXPORT int usbhid_keyboard_report_data(void* device, const uint8_t* report) {
  return Report(device, report, kKeyboardReportLength, kVirtualHidKeyboard);
}

// Relative and absolute mice take the same report.
VHUB_EXPORT int usbhid_mouse_report_data(void* device, const uint8_t* report) {
  return Report(device, report, kMouseReportLength, kVirtualHidRelativeMouse);
}

// Recorded (up to 16 bytes) for a touch screen; nothing drives the desktop from it.
VHUB_EXPORT int usbhid_touchscreen_report_data(void* device, const uint8_t* report, int length) {
  if (length < 0 || length > 16)
    return -1;
  return Report(device, report, static_cast<uint32_t>(length), kVirtualHidTouchScreen);
}

VHUB_EXPORT uint8_t keyboard_virtual_key_map_hid_key(uint8_t virtualKey) {
  return vhub::VirtualKeyToUsage(virtualKey);
}

VHUB_EXPORT int vhubctl_device_count() {
  return Recorder().DeviceCount();
}

VHUB_EXPORT int vhubctl_device_at(int index, VhubDeviceInfo* out) {
  return Recorder().DeviceAt(index, out) ? 0 : -1;
}

VHUB_EXPORT uint64_t vhubctl_report_count() {
  return Recorder().ReportCount();
}

VHUB_EXPORT int vhubctl_report_at(uint64_t index, VhubReportInfo* out) {
  return Recorder().ReportAt(index, out) ? 0 : -1;
}

VHUB_EXPORT void vhubctl_clear() {
  Recorder().Clear();
}

VHUB_EXPORT void vhubctl_fail_next_create(uint32_t kind) {
  Recorder().FailNextCreate(kind);
}

VHUB_EXPORT int vhubctl_replaying() {
  platform::MutexLock guard(&state->replayLock);
  return state->replay ? 1 : 0;
}

VHUB_EXPORT int vhubctl_wait_replayed(int timeoutMs) {
  platform::MutexLock guard(&state->replayLock);
  if (!state->replay)
    return -1;
  return state->replay->WaitReplayed(timeoutMs) ? 0 : -1;
}
