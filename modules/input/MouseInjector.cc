#include "modules/input/MouseInjector.h"

#include <utility>

#include "common/InputModuleApi.h"

namespace zq {
namespace {

int16_t Clamp127(int16_t v) {
  return v < -127 ? -127 : (v > 127 ? 127 : v);
}

MouseReport MakeReport(uint8_t buttons, uint8_t wheel, int32_t x, int32_t y) {
  MouseReport report;
  report.buttons = buttons;
  report.wheel = wheel;
  report.x = static_cast<int16_t>(x);
  report.y = static_cast<int16_t>(y);
  return report;
}

}  // namespace

MouseInjector::MouseInjector(const VirtualDevices& devices,
                             common::EventThrottle& events,
                             CursorEcho echo)
    : devices_(devices), events_(events), echo_(std::move(echo)) {}

void MouseInjector::HandleMouse(const MouseMessage& record) {
  platform::MutexLock guard(&lock_);
  int32_t x;
  int32_t y;
  bool moved;
  if (mode_ == 1) {
    if ((record.pointer.x | record.pointer.y) & 0x8000) {
      events_.Report(kInputErrorMousePosition, "pos error! x: %d, y: %d",
                     static_cast<int16_t>(record.pointer.x),
                     static_cast<int16_t>(record.pointer.y));
      return;
    }
    x = record.pointer.x;
    y = record.pointer.y;
    moved = !(haveLast_ && lastX_ == x && lastY_ == y);
  } else {
    x = Clamp127(record.pointer.dx);
    y = Clamp127(record.pointer.dy);
    moved = x != 0 || y != 0;
  }
  if (haveLast_ && !moved && record.buttons == lastButtons_ && record.wheel == 0)
    return;
  const MouseReport report = MakeReport(record.buttons, record.wheel, x, y);
  if (mode_ == 1) {
    devices_.SendAbsoluteMouse(report);
  } else {
    devices_.SendRelativeMouse(report);
  }
  haveLast_ = true;
  lastX_ = x;
  lastY_ = y;
  lastButtons_ = record.buttons;
}

void MouseInjector::HandleMouseButton(const MouseButtonMessage& record) {
  {
    const bool press = record.action == MouseButtonMessage::kPress;
    const bool release = record.action == MouseButtonMessage::kRelease;
    if ((press || release) && (record.button < 1 || record.button > 3)) {
      // A bad record is dropped and changes nothing.
      events_.Report(kInputErrorButtonValue, "value error! %d", record.button);
      return;
    }
    platform::MutexLock guard(&lock_);
    haveLast_ = false;
    if (press || release) {
      static constexpr uint8_t kBits[4] = {0, 0x01, 0x04, 0x02};  // left, middle, right
      const uint8_t bit = kBits[record.button];
      buttonState_ = press ? (buttonState_ | bit) : (buttonState_ & ~bit);
    } else {
      buttonX_ = record.pointer.x;
      buttonY_ = record.pointer.y;
      // Reported, and still applied.
      if (buttonX_ > 0x7FFF || buttonY_ > 0x7FFF) {
        events_.Report(kInputErrorButtonPosition, "pos error! x: %d, y: %d", buttonX_, buttonY_);
      }
    }
    if (mode_ == 1 && !record.echo) {
      devices_.SendAbsoluteMouse(MakeReport(buttonState_, record.wheel, buttonX_, buttonY_));
    } else {
      const bool move = !press && !release;
      const int32_t dx = move ? Clamp127(record.pointer.dx) : 0;
      const int32_t dy = move ? Clamp127(record.pointer.dy) : 0;
      devices_.SendRelativeMouse(MakeReport(buttonState_, record.wheel, dx, dy));
    }
  }
  if (record.echo && echo_)
    echo_();
}

bool MouseInjector::SetCursorStatus(int status) {
  if (status != kCursorStatusAbsolute && status != kCursorStatusRelative)
    return false;
  platform::MutexLock guard(&lock_);
  if (mode_ != status)
    haveLast_ = false;
  mode_ = static_cast<uint8_t>(status);
  return true;
}

void MouseInjector::ForceRelative() {
  platform::MutexLock guard(&lock_);
  if (mode_ == 1)
    haveLast_ = false;
  mode_ = 0;
}

void MouseInjector::Reset() {
  platform::MutexLock guard(&lock_);
  haveLast_ = false;
  lastButtons_ = 0;
  devices_.SendRelativeMouse(MakeReport(0, 0, 0, 0));
  devices_.SendAbsoluteMouse(MakeReport(0, 0, 0x3FFF, 0x3FFF));
  buttonX_ = 0x3FFF;
  buttonY_ = 0x3FFF;
  buttonState_ = 0;
}

}  // namespace zq
