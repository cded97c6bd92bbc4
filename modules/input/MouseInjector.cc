#include "modules/input/MouseInjector.h"

#include <utility>

#include "common/InputModuleApi.h"
#include "common/LittleEndian.h"

namespace zq {
namespace {

int16_t ReadS16(const uint8_t* p) {
  return static_cast<int16_t>(common::LoadLe16(p));
}

int32_t Clamp127(int32_t v) {
  return v < -127 ? -127 : (v > 127 ? 127 : v);
}

void Fill(uint8_t report[kMouseReportLength],
          uint8_t buttons,
          uint8_t wheel,
          int32_t x,
          int32_t y) {
  report[0] = buttons;
  report[1] = wheel;
  report[2] = static_cast<uint8_t>(x & 0xFF);
  report[3] = static_cast<uint8_t>((x >> 8) & 0xFF);
  report[4] = static_cast<uint8_t>(y & 0xFF);
  report[5] = static_cast<uint8_t>((y >> 8) & 0xFF);
}

}  // namespace

MouseInjector::MouseInjector(const VirtualDevices& devices,
                             common::EventThrottle& events,
                             CursorEcho echo)
    : devices_(devices), events_(events), echo_(std::move(echo)) {}

void MouseInjector::HandleMouse(const uint8_t* record) {
  const uint8_t wheel = record[1];
  const uint8_t buttons = record[2];
  platform::MutexLock guard(&lock_);
  int32_t x;
  int32_t y;
  bool moved;
  if (mode_ == 1) {
    const uint16_t ax = common::LoadLe16(record + 3);
    const uint16_t ay = common::LoadLe16(record + 5);
    if ((ax | ay) & 0x8000) {
      events_.Report(kInputErrorMousePosition, "pos error! x: %d, y: %d", static_cast<int16_t>(ax),
                     static_cast<int16_t>(ay));
      return;
    }
    x = ax;
    y = ay;
    moved = !(haveLast_ && lastX_ == x && lastY_ == y);
  } else {
    x = Clamp127(ReadS16(record + 7));
    y = Clamp127(ReadS16(record + 9));
    moved = x != 0 || y != 0;
  }
  if (haveLast_ && !moved && buttons == lastButtons_ && wheel == 0)
    return;
  uint8_t report[kMouseReportLength];
  Fill(report, buttons, wheel, x, y);
  if (mode_ == 1) {
    devices_.SendAbsoluteMouse(report);
  } else {
    devices_.SendRelativeMouse(report);
  }
  haveLast_ = true;
  lastX_ = x;
  lastY_ = y;
  lastButtons_ = buttons;
}

void MouseInjector::HandleMouseButton(const uint8_t* record) {
  const uint8_t action = record[1];
  const uint8_t button = record[2];
  const bool echo = record[12] == 1;
  {
    const bool press = action == 7;
    const bool release = action == 8;
    if ((press || release) && (button < 1 || button > 3)) {
      // A bad record is dropped and changes nothing.
      events_.Report(kInputErrorButtonValue, "value error! %d", button);
      return;
    }
    platform::MutexLock guard(&lock_);
    haveLast_ = false;
    if (press || release) {
      static constexpr uint8_t kBits[4] = {0, 0x01, 0x04, 0x02};  // left, middle, right
      buttonState_ = press ? (buttonState_ | kBits[button]) : (buttonState_ & ~kBits[button]);
    } else {
      buttonX_ = common::LoadLe16(record + 3);
      buttonY_ = common::LoadLe16(record + 5);
      // Reported, and still applied.
      if (buttonX_ > 0x7FFF || buttonY_ > 0x7FFF) {
        events_.Report(kInputErrorButtonPosition, "pos error! x: %d, y: %d", buttonX_, buttonY_);
      }
    }
    uint8_t report[kMouseReportLength];
    if (mode_ == 1 && !echo) {
      Fill(report, buttonState_, record[11], buttonX_, buttonY_);
      devices_.SendAbsoluteMouse(report);
    } else {
      const bool move = !press && !release;
      const int32_t dx = move ? Clamp127(ReadS16(record + 7)) : 0;
      const int32_t dy = move ? Clamp127(ReadS16(record + 9)) : 0;
      Fill(report, buttonState_, record[11], dx, dy);
      devices_.SendRelativeMouse(report);
    }
  }
  if (echo && echo_)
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
  uint8_t report[kMouseReportLength];
  Fill(report, 0, 0, 0, 0);
  devices_.SendRelativeMouse(report);
  Fill(report, 0, 0, 0x3FFF, 0x3FFF);
  devices_.SendAbsoluteMouse(report);
  buttonX_ = 0x3FFF;
  buttonY_ = 0x3FFF;
  buttonState_ = 0;
}

}  // namespace zq
