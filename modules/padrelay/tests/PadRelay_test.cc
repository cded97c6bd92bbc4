// The shipped PadRelay.dll against the stand-in pad bus running as a second process: plugging,
// the state report's bytes, motors and LED, a slot a third process holds, the bus absent, and
// each request failing or answering short.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "common/PadRelayApi.h"
#include "modules/padrelay/tests/PadBusProcess.h"
#include "platform/Module.h"
#include "platform/tests/support/ScopedPlatformRoot.h"

namespace testing_padrelay {
namespace {

// Loads the built PadRelay.dll and looks up seven of its exports by name. ok() is true only when
// every lookup succeeded.
struct Relay {
  Relay() : module(platform::Module::Load(TOLVANE_BIN_DIR "/PadRelay.dll")) {
    create = module.FindFunction<KryCreateXboxDeviceFn>("kry_CreateXboxDevice");
    destroy = module.FindFunction<KryDestoryXboxDeviceFn>("kry_DestoryXboxDevice");
    setKey = module.FindFunction<KrySetXboxKeyFn>("kry_SetXboxKey");
    check = module.FindFunction<KryCheckDeviceStatusFn>("kry_CheckDeviceStatus");
    led = module.FindFunction<KryGetLedNumberFn>("kry_GetLedNumber");
    vibration = module.FindFunction<KryGetVibrationFn>("kry_GetVibration");
    axisX = module.FindFunction<KrySetAxisFn>("kry_SetAxisX");
  }
  bool ok() const { return create && destroy && setKey && check && led && vibration && axisX; }

  platform::Module module;
  KryCreateXboxDeviceFn create = nullptr;
  KryDestoryXboxDeviceFn destroy = nullptr;
  KrySetXboxKeyFn setKey = nullptr;
  KryCheckDeviceStatusFn check = nullptr;
  KryGetLedNumberFn led = nullptr;
  KryGetVibrationFn vibration = nullptr;
  KrySetAxisFn axisX = nullptr;
};

// Members are built in declaration order, so the bus is serving before the DLL is loaded. On
// teardown they go in reverse order, and the DLL is unloaded while the bus still runs.
class PadRelayOnBus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.ok());
    ASSERT_TRUE(relay_.ok());
  }

  platform::test::ScopedPlatformRoot root_;
  PadBusProcess bus_;
  Relay relay_;
};

TEST_F(PadRelayOnBus, PlugsWritesTheStateAndUnplugs) {
  // create returns 1 on success. check returns 0 for a plugged slot and 1 for one that is not
  // plugged.
  ASSERT_EQ(relay_.create(1), 1);
  EXPECT_EQ(relay_.check(1), 0);
  EXPECT_EQ(relay_.check(2), 1);
  EXPECT_EQ(bus_.Slot(1).owner, static_cast<uint32_t>(getpid()));

  // The bus shows each field little-endian. For example, buttons 0x1234 becomes 3412, triggers
  // give 56 and 78, -2 becomes feff, 0x7FFF becomes ff7f, -32768 becomes 0080 and 1 becomes 0100.
  // Before them come a 28-byte length (1c000000, which matches the 56 hex characters), slot 1 as
  // 01000000, and 0014. After them come 6 zero bytes.
  const XInputGamepad state{0x1234, 0x56, 0x78, -2, 0x7FFF, -32768, 1};
  EXPECT_EQ(relay_.setKey(1, &state), 1);
  EXPECT_EQ(bus_.Slot(1).state,
            "1c000000"
            "01000000"
            "0014"
            "34125678feffff7f00800100"
            "000000000000");
  EXPECT_EQ(relay_.axisX(1, 0x0102), 1) << "one axis changes in the last state";
  // Hex offset 28 is byte 14: the 10 header bytes, then 2 button bytes and 2 trigger bytes. 0x0102
  // therefore shows as 0201.
  EXPECT_EQ(bus_.Slot(1).state.substr(28, 4), "0201");

  EXPECT_EQ(relay_.destroy(1), 1);
  EXPECT_EQ(relay_.check(1), 1);
  EXPECT_EQ(bus_.Slot(1).owner, 0u);
  EXPECT_EQ(relay_.setKey(1, &state), 0) << "nothing is sent for a slot not plugged here";
}

TEST_F(PadRelayOnBus, ReadsTheMotorsAndTheLed) {
  ASSERT_EQ(relay_.create(2), 1);
  // The motor values 64 and 16 come back multiplied by 256 (0x4000 and 0x1000). For the last
  // argument 3, the test expects the LED number 4.
  ASSERT_EQ(bus_.Command("motors 2 64 16 3"), "ok");
  uint16_t motors[2] = {7, 7};
  relay_.vibration(2, motors);
  EXPECT_EQ(motors[0], 0x4000);
  EXPECT_EQ(motors[1], 0x1000);
  uint8_t led = 0;
  relay_.led(2, &led);
  EXPECT_EQ(led, 4);

  // After "invalid 2 1" the relay reports both motors as 0 instead of keeping the old values.
  ASSERT_EQ(bus_.Command("invalid 2 1"), "ok");
  relay_.vibration(2, motors);
  EXPECT_EQ(motors[0], 0);
  EXPECT_EQ(motors[1], 0);

  uint16_t untouched[2] = {7, 7};
  relay_.vibration(3, untouched);
  EXPECT_EQ(untouched[0], 7) << "a slot not plugged here is not asked";
}

TEST_F(PadRelayOnBus, ASlotAThirdProcessHoldsIsNotOurs) {
  SlotHolder holder(TOLVANE_BIN_DIR, 1);
  ASSERT_EQ(holder.answer(), "plugged 1");
  EXPECT_EQ(relay_.create(1), 0);
  EXPECT_EQ(relay_.check(1), 1);
  EXPECT_NE(bus_.Slot(1).owner, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(relay_.create(2), 1);
}

// Each case arms one injected failure or short answer on the bus, then runs its checks.
// SCOPED_TRACE names the failing command in any message. "clear" and destroy(1) leave slot 1 free
// for the next case, and destroy's result is ignored because some cases never plug.
TEST_F(PadRelayOnBus, EachFailingOrShortRequestGivesItsFailure) {
  const XInputGamepad state{1, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* command;
    std::function<void()> check;
  } cases[] = {
      {"fail 2aa004",
       [&] {
         EXPECT_EQ(relay_.create(1), 0);
         EXPECT_EQ(relay_.check(1), 1);
       }},
      {"fail 2ae404 2",
       [&] {
         // The plug went through but the confirmation request failed, so create reports failure
         // while the slot is still plugged.
         EXPECT_EQ(relay_.create(1), 0) << "not confirmed by the bus";
         EXPECT_EQ(relay_.check(1), 0) << "the plug-in itself succeeded";
       }},
      {"short 2ae40c 2", [&] { EXPECT_EQ(relay_.create(1), 0); }},
      {"fail 2aa008",
       [&] {
         ASSERT_EQ(relay_.create(1), 1);
         // The failed unplug leaves the slot plugged, so check still answers 0.
         EXPECT_EQ(relay_.destroy(1), 0);
         EXPECT_EQ(relay_.check(1), 0);
       }},
      {"fail 2ae010",
       [&] {
         ASSERT_EQ(relay_.create(1), 1);
         EXPECT_EQ(relay_.setKey(1, &state), 0);
       }},
      {"short 2ae010",
       [&] {
         ASSERT_EQ(relay_.create(1), 1);
         uint16_t motors[2] = {7, 7};
         relay_.vibration(1, motors);
         EXPECT_EQ(motors[0], 7) << "a short answer is not read";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_EQ(bus_.Command(c.command), "ok");
    c.check();
    ASSERT_EQ(bus_.Command("clear"), "ok");
    relay_.destroy(1);
  }
}

// Slots 0 and 5 are refused by every call. Null pointers make setKey return 0, and vibration and
// led return without a crash. The test survives these calls only if the relay does not write
// through them.
TEST_F(PadRelayOnBus, SlotsOutsideOneToFourAndNullPointersAreRefused) {
  EXPECT_EQ(relay_.check(0), 1);
  EXPECT_EQ(relay_.check(5), 1);
  EXPECT_EQ(relay_.create(0), 0);
  EXPECT_EQ(relay_.create(5), 0);
  EXPECT_EQ(relay_.destroy(5), 0);
  EXPECT_EQ(relay_.axisX(0, 5), 0);
  EXPECT_EQ(relay_.setKey(5, nullptr), 0);
  ASSERT_EQ(relay_.create(1), 1);
  EXPECT_EQ(relay_.setKey(1, nullptr), 0);
  relay_.vibration(1, nullptr);
  relay_.led(1, nullptr);
  uint16_t motors[2] = {7, 7};
  relay_.vibration(0, motors);
  EXPECT_EQ(motors[0], 7);
}

// The relay looks for the bus on each operation. Without a bus, create fails. Once a bus runs,
// create succeeds. After Kill ends that bus, vibration leaves the buffer untouched and create(2)
// fails.
TEST(PadRelayWithoutBus, EveryOperationFailsAndABusThatEndsIsGone) {
  platform::test::ScopedPlatformRoot root;
  Relay relay;
  ASSERT_TRUE(relay.ok());
  EXPECT_EQ(relay.create(1), 0);
  EXPECT_EQ(relay.check(1), 1);
  {
    PadBusProcess bus;
    ASSERT_TRUE(bus.ok());
    ASSERT_EQ(relay.create(1), 1) << "the next operation looks for the bus again";
    bus.Kill();
  }
  uint16_t motors[2] = {7, 7};
  relay.vibration(1, motors);
  EXPECT_EQ(motors[0], 7);
  EXPECT_EQ(relay.create(2), 0);
}

}  // namespace
}  // namespace testing_padrelay
