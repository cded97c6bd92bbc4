// The stand-in device library, loaded as the input library loads it: what it records, the key
// table, and the host's lock keys it models. The desktop replay has its own test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <thread>
#include <vector>

#include "common/VirtualHidDevice.h"
#include "outside/vhubctl/VhubctlInspect.h"
#include "platform/KeyboardToggles.h"
#include "platform/Module.h"
#include "platform/tests/support/ScopedPlatformRoot.h"

namespace {

// Loads the library the way the input library does and resolves the report and inspection exports;
// every test starts with the library's records cleared.
class DeviceLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // With DISPLAY unset, XOpenDisplay(nullptr) in XTestReplay::Open has no display to reach, so
    // reports here are only recorded.
    unsetenv("DISPLAY");
    library_ = platform::Module::Load(TOLVANE_BIN_DIR "/vhubctl.dll");
    ASSERT_TRUE(library_.IsLoaded());
    create_ = library_.FindFunction<UsbHidCreateFn>("usbhid_keyboard_mouse_create");
    destroy_ = library_.FindFunction<UsbHidDestroyFn>("usbhid_keyboard_mouse_destroy");
    keyboard_ = library_.FindFunction<UsbHidKeyboardReportFn>("usbhid_keyboard_report_data");
    mouse_ = library_.FindFunction<UsbHidMouseReportFn>("usbhid_mouse_report_data");
    map_ = library_.FindFunction<VirtualKeyToHidFn>("keyboard_virtual_key_map_hid_key");
    reportCount_ = library_.FindFunction<VhubReportCountFn>("vhubctl_report_count");
    reportAt_ = library_.FindFunction<VhubReportAtFn>("vhubctl_report_at");
    deviceAt_ = library_.FindFunction<VhubDeviceAtFn>("vhubctl_device_at");
    failNext_ = library_.FindFunction<VhubFailNextCreateFn>("vhubctl_fail_next_create");
    auto clear = library_.FindFunction<VhubClearFn>("vhubctl_clear");
    ASSERT_TRUE(create_ && destroy_ && keyboard_ && mouse_ && map_ && reportCount_ && reportAt_ &&
                deviceAt_ && failNext_ && clear);
    // Clearing drops the reports and the devices destroyed by earlier tests' TearDown, so
    // deviceAt_(0) below is this test's first device; ids keep counting.
    clear();
  }

  void TearDown() override {
    // Every made device is destroyed, even one a test has already destroyed; the recorder refuses
    // the second call.
    for (void* device : made_)
      destroy_(device);
  }

  void* Make(uint32_t kind, const char* name) {
    // The device gets vendor 1234 and product 100 + kind, and the same string fills both text
    // fields.
    const VirtualHidDeviceDesc desc{kind, 1234, 100 + kind, name, name};
    void* device = create_(&desc);
    if (device != nullptr)
      made_.push_back(device);
    return device;
  }

  platform::test::ScopedPlatformRoot root_;
  platform::Module library_;
  UsbHidCreateFn create_ = nullptr;
  UsbHidDestroyFn destroy_ = nullptr;
  UsbHidKeyboardReportFn keyboard_ = nullptr;
  UsbHidMouseReportFn mouse_ = nullptr;
  VirtualKeyToHidFn map_ = nullptr;
  VhubReportCountFn reportCount_ = nullptr;
  VhubReportAtFn reportAt_ = nullptr;
  VhubDeviceAtFn deviceAt_ = nullptr;
  VhubFailNextCreateFn failNext_ = nullptr;
  std::vector<void*> made_;
};

TEST_F(DeviceLibrary, KeepsEveryReportOfEveryThreadByteForByteInEachThreadsOrder) {
  void* keyboard = Make(kVirtualHidKeyboard, "keyBoard");
  void* mouse = Make(kVirtualHidRelativeMouse, "reMouse");
  ASSERT_NE(keyboard, nullptr);
  ASSERT_NE(mouse, nullptr);
  // 4000 reports in all stay under kVhubKeptReports, so every index from 0 is still held.
  constexpr int kPerThread = 2000;
  std::thread keys([&] {
    for (int i = 0; i < kPerThread; ++i) {
      const uint8_t report[8] = {0, 0, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
      keyboard_(keyboard, report);
    }
  });
  for (int i = 0; i < kPerThread; ++i) {
    const uint8_t report[6] = {1,    0,   static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                               0xFF, 0x7F};
    mouse_(mouse, report);
  }
  keys.join();
  ASSERT_EQ(reportCount_(), 2u * kPerThread);
  int nextKey = 0, nextMove = 0;
  for (uint64_t i = 0; i < reportCount_(); ++i) {
    VhubReportInfo info{};
    ASSERT_EQ(reportAt_(i, &info), 0);
    // Each thread numbers its reports in bytes 2 and 3. The threads interleave, but within one
    // kind the numbers must run 0, 1, 2 and so on in order.
    const int n = info.bytes[2] | (info.bytes[3] << 8);
    if (info.kind == kVirtualHidKeyboard) {
      ASSERT_EQ(info.length, 8u);
      EXPECT_EQ(n, nextKey++);
    } else {
      ASSERT_EQ(info.length, 6u);
      EXPECT_EQ(n, nextMove++);
      // The last mouse byte shows that all six bytes were copied.
      EXPECT_EQ(info.bytes[5], 0x7F);
    }
  }
  EXPECT_EQ(nextKey, kPerThread);
  EXPECT_EQ(nextMove, kPerThread);
}

// A host that sends for hours (or a fuzz run) keeps the newest reports only, and the count goes
// on counting every one.
TEST_F(DeviceLibrary, KeepsTheNewestReportsAndCountsEveryOne) {
  void* keyboard = Make(kVirtualHidKeyboard, "keyBoard");
  ASSERT_NE(keyboard, nullptr);
  constexpr uint64_t kOver = 10;
  // 4106 reports: the first 10 are evicted, so indices 0..9 fail, indices 10..4105 each hold the
  // report with that number, and index 4106 is past the end.
  for (uint64_t i = 0; i < kVhubKeptReports + kOver; ++i) {
    const uint8_t report[8] = {0, 0, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                               static_cast<uint8_t>(i >> 16)};
    ASSERT_EQ(keyboard_(keyboard, report), 0);
  }
  ASSERT_EQ(reportCount_(), kVhubKeptReports + kOver);
  VhubReportInfo info{};
  EXPECT_EQ(reportAt_(0, &info), -1);
  EXPECT_EQ(reportAt_(kOver - 1, &info), -1);
  for (uint64_t index : {kOver, kVhubKeptReports + kOver - 1}) {
    ASSERT_EQ(reportAt_(index, &info), 0) << index;
    EXPECT_EQ(static_cast<uint64_t>(info.bytes[2] | (info.bytes[3] << 8) | (info.bytes[4] << 16)),
              index);
  }
  EXPECT_EQ(reportAt_(kVhubKeptReports + kOver, &info), -1);
}

TEST_F(DeviceLibrary, RefusesReportsToDestroyedAndUnknownDevicesAndFailsACreationWhenTold) {
  void* keyboard = Make(kVirtualHidKeyboard, "keyBoard");
  ASSERT_NE(keyboard, nullptr);
  EXPECT_EQ(destroy_(keyboard), 0);
  // A second destroy of the same handle is refused.
  EXPECT_NE(destroy_(keyboard), 0);
  const uint8_t report[8] = {};
  EXPECT_NE(keyboard_(keyboard, report), 0);
  int local = 0;
  // An address that Create never returned is not in live_.
  EXPECT_NE(keyboard_(&local, report), 0);
  // Refused reports are not recorded.
  EXPECT_EQ(reportCount_(), 0u);

  failNext_(kVirtualHidAbsoluteMouse);
  EXPECT_NE(Make(kVirtualHidKeyboard, "k"), nullptr);
  EXPECT_EQ(Make(kVirtualHidAbsoluteMouse, "a"), nullptr);
  EXPECT_NE(Make(kVirtualHidAbsoluteMouse, "a"), nullptr) << "only the next one fails";
  // failKind_ is 0 again by now, so this null comes from the kind range check in Create.
  EXPECT_EQ(Make(9, "bad kind"), nullptr);
  VhubDeviceInfo info{};
  // Index 0 is the keyboard destroyed above, still listed but dead.
  ASSERT_EQ(deviceAt_(0, &info), 0);
  EXPECT_EQ(info.alive, 0);
  EXPECT_STREQ(info.name, "keyBoard");
}

TEST_F(DeviceLibrary, MapsVirtualKeysToTheirHidUsages) {
  const struct {
    uint8_t vk;
    uint8_t usage;
  } cases[] = {{0x41, 0x04}, {0x5A, 0x1D}, {0x31, 0x1E}, {0x30, 0x27}, {0x0D, 0x28}, {0x1B, 0x29},
               {0x08, 0x2A}, {0x20, 0x2C}, {0x14, 0x39}, {0x70, 0x3A}, {0x7B, 0x45}, {0x25, 0x50},
               {0x28, 0x51}, {0x90, 0x53}, {0x60, 0x62}, {0x65, 0x5D}, {0x69, 0x61}, {0xBA, 0x33},
               {0xDE, 0x34}, {0xA2, 0xE0}, {0x5C, 0xE7}, {0x07, 0x00}, {0xFF, 0x00}};
  // 0x65 falls in the run from 0x61 and gives 0x59 + 4 = 0x5D; 0x07 and 0xFF are in no run or
  // pair, so they give 0.
  for (const auto& c : cases)
    EXPECT_EQ(map_(c.vk), c.usage) << std::hex << int(c.vk);
}

TEST_F(DeviceLibrary, CapsLockAndNumLockPressesToggleTheHostsLockKeys) {
  void* keyboard = Make(kVirtualHidKeyboard, "keyBoard");
  ASSERT_NE(keyboard, nullptr);
  // 0x39 is kUsageCapsLock and 0x53 is kUsageNumLock; the 0x04 beside Caps Lock shows that another
  // key in the same report does not stop the toggle.
  const uint8_t caps[8] = {0, 0, 0x04, 0x39};
  const uint8_t capsHeld[8] = {0, 0, 0x39};
  const uint8_t num[8] = {0, 0, 0x53};
  const uint8_t none[8] = {};
  EXPECT_EQ(platform::GetKeyState(platform::kVkCapital) & 1, 0);
  keyboard_(keyboard, caps);
  EXPECT_EQ(platform::GetKeyState(platform::kVkCapital) & 1, 1);
  keyboard_(keyboard, capsHeld);  // still held: no new press
  EXPECT_EQ(platform::GetKeyState(platform::kVkCapital) & 1, 1);
  keyboard_(keyboard, none);
  // Caps Lock is released and then pressed again, which is a new press edge, so the toggle turns
  // back off.
  keyboard_(keyboard, caps);
  EXPECT_EQ(platform::GetKeyState(platform::kVkCapital) & 1, 0);
  keyboard_(keyboard, num);
  EXPECT_EQ(platform::GetKeyState(platform::kVkNumLock) & 1, 1);
  // Num Lock toggles only its own state and leaves Caps Lock unchanged.
  EXPECT_EQ(platform::GetKeyState(platform::kVkCapital) & 1, 0);
}

}  // namespace
