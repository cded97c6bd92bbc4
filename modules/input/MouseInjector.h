// Mouse records to mouse reports: type-2 records (position, buttons, wheel) and type-6 button
// records, the mouse mode (absolute: the client shows the cursor and reports go to the absolute
// mouse; relative: to the relative mouse), and the reset of the mouse state.
//
// Callers: any thread. The mouse lock guards the mode and the state below; it is held while a
// report is handed to the device library and released before the cursor-position echo, and no
// other lock is taken under it.
#pragma once

#include <cstdint>
#include <functional>

#include "common/EventThrottle.h"
#include "modules/input/InputRecords.h"
#include "modules/input/VirtualDevices.h"
#include "platform/Mutex.h"

namespace zq {

class MouseInjector {
 public:
  // Sends the host cursor's position back to the client; called without the mouse lock.
  using CursorEcho = std::function<void()>;

  MouseInjector(const VirtualDevices& devices, common::EventThrottle& events, CursorEcho echo);

  void HandleMouse(const MouseMessage& record) EXCLUDES(lock_);
  void HandleMouseButton(const MouseButtonMessage& record) EXCLUDES(lock_);
  // 1 absolute, 0 relative; false (nothing changed) for another status.
  bool SetCursorStatus(int status) EXCLUDES(lock_);
  // Mode 201 of the combined record: relative from now on.
  void ForceRelative() EXCLUDES(lock_);
  // No last report, no buttons, the absolute pointer in the middle; the mode is kept.
  void Reset() EXCLUDES(lock_);

 private:
  const VirtualDevices& devices_;
  common::EventThrottle& events_;
  CursorEcho echo_;

  platform::Mutex lock_;
  uint8_t mode_ GUARDED_BY(lock_) = 1;  // 1 absolute, 0 relative
  bool haveLast_ GUARDED_BY(lock_) = false;
  int32_t lastX_ GUARDED_BY(lock_) = 0;
  int32_t lastY_ GUARDED_BY(lock_) = 0;
  uint8_t lastButtons_ GUARDED_BY(lock_) = 0;
  uint8_t buttonState_ GUARDED_BY(lock_) = 0;   // buttons held by button records
  int32_t buttonX_ GUARDED_BY(lock_) = 0x3FFF;  // the button record's last absolute position
  int32_t buttonY_ GUARDED_BY(lock_) = 0x3FFF;
};

}  // namespace zq
