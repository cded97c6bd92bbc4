// The stand-in device library drives an X desktop: under an Xvfb of the test's own, keyboard and
// mouse reports reach a small X client as key presses, pointer motion and clicks, and Caps Lock
// pressed through the keyboard becomes the host's lock state.
#include <gtest/gtest.h>
// Xlib after GoogleTest: its macros (None, Bool, ...) would break GoogleTest's headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <string>

#include "common/VirtualHidDevice.h"
#include "outside/vhubctl/VhubctlInspect.h"
#include "platform/KeyboardToggles.h"
#include "platform/Module.h"
#include "platform/tests/support/ScopedPlatformRoot.h"
#include "tests/support/XvfbServer.h"

// Once its X server has gone, Xlib releases the display lock of the failing call itself and the
// call releases it again on its way out; ThreadSanitizer sees that second unlock inside libX11.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "mutex:libX11.so.6\n";
}

namespace {

class DesktopReplay : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(xvfb_.Start(&error)) << error;
    setenv("DISPLAY", xvfb_.Display().c_str(), 1);
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    // A window over the whole screen that takes the keyboard focus.
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0,
                                  DisplayWidth(display_, screen), DisplayHeight(display_, screen),
                                  0, 0, 0);
    XSelectInput(
        display_, window_,
        KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
    XMapWindow(display_, window_);
    XEvent event;
    ASSERT_TRUE(NextEvent(&event, MapNotify));
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);

    library_ = platform::Module::Load(TOLVANE_BIN_DIR "/vhubctl.dll");
    ASSERT_TRUE(library_.IsLoaded());
    create_ = library_.FindFunction<UsbHidCreateFn>("usbhid_keyboard_mouse_create");
    destroy_ = library_.FindFunction<UsbHidDestroyFn>("usbhid_keyboard_mouse_destroy");
    keyboardReport_ = library_.FindFunction<UsbHidKeyboardReportFn>("usbhid_keyboard_report_data");
    mouseReport_ = library_.FindFunction<UsbHidMouseReportFn>("usbhid_mouse_report_data");
    waitReplayed_ = library_.FindFunction<VhubWaitReplayedFn>("vhubctl_wait_replayed");
    auto replaying = library_.FindFunction<VhubReplayingFn>("vhubctl_replaying");
    ASSERT_TRUE(create_ && destroy_ && keyboardReport_ && mouseReport_ && waitReplayed_ &&
                replaying);
    for (uint32_t kind = 1; kind <= 3; ++kind) {
      const VirtualHidDeviceDesc desc{kind, 1234, 122 + kind, "device", "device"};
      devices_[kind] = create_(&desc);
      ASSERT_NE(devices_[kind], nullptr);
    }
    ASSERT_EQ(replaying(), 1);
  }

  void TearDown() override {
    for (void* device : devices_) {
      if (device != nullptr)
        destroy_(device);
    }
    if (display_ != nullptr)
      XCloseDisplay(display_);
    unsetenv("DISPLAY");
  }

  // The next event of `type` for the window, skipping others; false after 5 s.
  bool NextEvent(XEvent* event, int type) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (true) {
      while (XPending(display_) > 0) {
        XNextEvent(display_, event);
        if (event->type == type)
          return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0)
        return false;
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      poll(&p, 1, static_cast<int>(left.count()));
    }
  }

  void Keyboard(const uint8_t (&report)[8]) {
    keyboardReport_(devices_[kVirtualHidKeyboard], report);
    ASSERT_EQ(waitReplayed_(5000), 0);
  }

  void Mouse(uint32_t kind, const uint8_t (&report)[6]) {
    mouseReport_(devices_[kind], report);
    ASSERT_EQ(waitReplayed_(5000), 0);
  }

  void Pointer(int* x, int* y) {
    Window root, child;
    int wx, wy;
    unsigned mask;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, x, y, &wx, &wy, &mask);
  }

  platform::test::ScopedPlatformRoot root_;
  testing_support::XvfbServer xvfb_;
  Display* display_ = nullptr;
  Window window_ = 0;
  platform::Module library_;
  UsbHidCreateFn create_ = nullptr;
  UsbHidDestroyFn destroy_ = nullptr;
  UsbHidKeyboardReportFn keyboardReport_ = nullptr;
  UsbHidMouseReportFn mouseReport_ = nullptr;
  VhubWaitReplayedFn waitReplayed_ = nullptr;
  void* devices_[4] = {};
};

TEST_F(DesktopReplay, AKeyReportPressesAndReleasesTheKeyWithItsModifiers) {
  Keyboard({0x02, 0, 0x04});  // left Shift + a
  Keyboard({0, 0, 0});
  XEvent event;
  ASSERT_TRUE(NextEvent(&event, KeyPress));
  EXPECT_EQ(XLookupKeysym(&event.xkey, 0), static_cast<KeySym>(XK_Shift_L));
  ASSERT_TRUE(NextEvent(&event, KeyPress));
  EXPECT_EQ(XLookupKeysym(&event.xkey, 0), static_cast<KeySym>(XK_a));
  EXPECT_TRUE(event.xkey.state & ShiftMask);
  ASSERT_TRUE(NextEvent(&event, KeyRelease));
  EXPECT_EQ(XLookupKeysym(&event.xkey, 0), static_cast<KeySym>(XK_a));
  ASSERT_TRUE(NextEvent(&event, KeyRelease));
  EXPECT_EQ(XLookupKeysym(&event.xkey, 0), static_cast<KeySym>(XK_Shift_L));
}

TEST_F(DesktopReplay, MouseReportsMoveThePointerAndClick) {
  // Absolute: 0..0x7FFF spans the 640x480 screen.
  Mouse(kVirtualHidAbsoluteMouse, {0, 0, 0x00, 0x40, 0x00, 0x20});
  int x = 0, y = 0;
  Pointer(&x, &y);
  EXPECT_EQ(x, 0x4000 * 639 / 0x7FFF);
  EXPECT_EQ(y, 0x2000 * 479 / 0x7FFF);
  // Relative: motion from there (-7 as int16).
  Mouse(kVirtualHidRelativeMouse, {0, 0, 10, 0, 0xF9, 0xFF});
  int rx = 0, ry = 0;
  Pointer(&rx, &ry);
  EXPECT_EQ(rx, x + 10);
  EXPECT_EQ(ry, y - 7);
  // Right button down and up, then one wheel step down.
  Mouse(kVirtualHidRelativeMouse, {0x02, 0, 0, 0, 0, 0});
  Mouse(kVirtualHidRelativeMouse, {0x00, 0, 0, 0, 0, 0});
  Mouse(kVirtualHidRelativeMouse, {0x00, 0xFF, 0, 0, 0, 0});
  XEvent event;
  ASSERT_TRUE(NextEvent(&event, ButtonPress));
  EXPECT_EQ(event.xbutton.button, 3u);
  EXPECT_EQ(event.xbutton.x_root, rx);
  EXPECT_EQ(event.xbutton.y_root, ry);
  ASSERT_TRUE(NextEvent(&event, ButtonRelease));
  EXPECT_EQ(event.xbutton.button, 3u);
  ASSERT_TRUE(NextEvent(&event, ButtonPress));
  EXPECT_EQ(event.xbutton.button, 5u);
}

TEST_F(DesktopReplay, CapsLockPressedOnTheKeyboardBecomesTheHostsLockState) {
  EXPECT_EQ(platform::GetKeyState(platform::kVkCapital) & 1, 0);
  Keyboard({0, 0, 0x39});
  Keyboard({0, 0, 0});
  XkbStateRec state{};
  ASSERT_EQ(XkbGetState(display_, XkbUseCoreKbd, &state), Success);
  EXPECT_TRUE(state.locked_mods & LockMask);
  EXPECT_EQ(platform::GetKeyState(platform::kVkCapital) & 1, 1);
}

TEST_F(DesktopReplay, AnXServerThatGoesAwayLeavesTheProcessRunning) {
  Keyboard({0, 0, 0x04});
  // The test's own connection goes first: Xlib would end the test with it.
  XCloseDisplay(display_);
  display_ = nullptr;
  xvfb_.Stop();
  keyboardReport_(devices_[kVirtualHidKeyboard], std::array<uint8_t, 8>{}.data());
  EXPECT_NE(waitReplayed_(5000), 0) << "nothing can be replayed any more";
  const uint8_t move[6] = {0, 0, 1, 0, 1, 0};
  EXPECT_EQ(mouseReport_(devices_[kVirtualHidRelativeMouse], move), 0) << "still recorded";
}

}  // namespace
