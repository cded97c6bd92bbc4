// The input library's game pads on the real PadRelay.dll and the stand-in pad bus in a second
// process: pad records plug, write and unplug pads, the motors come back as vibration records
// (then one idle record), a slot held by a third process is skipped, and the bus absent.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "modules/input/tests/InstalledInput.h"
#include "modules/padrelay/tests/PadBusProcess.h"
#include "platform/tests/support/ScopedPlatformRoot.h"
#include "tests/support/Wait.h"

namespace testing_padrelay {
namespace {

using Bytes = std::vector<uint8_t>;
using testing_input::InstalledInput;
using testing_support::WaitUntil;

// The installed input library gets the built vhubctl.dll and PadRelay.dll, so pad records are
// handled by the real relay.
testing_input::InstallFiles WithRealPadRelay() {
  return {testing_input::BuildBinFile("vhubctl.dll"), testing_input::BuildBinFile("PadRelay.dll")};
}

// Upper bound for each WaitUntil below, in milliseconds.
constexpr int kWaitMs = 10000;

class InputPads : public ::testing::Test {
 protected:
  // Each test starts from a library that loaded and whose Init returned an object. A failing
  // assertion here stops the test before its body runs.
  void SetUp() override {
    unsetenv("DISPLAY");
    ASSERT_TRUE(input_.ok());
    ASSERT_NE(input_.Init(), nullptr);
  }

  // Sends one record to the library. From the tests, a record starting with 4 plugs (last byte 1)
  // or unplugs (0) the pad in its second byte, and one starting with 3 carries that pad's state
  // bytes.
  void Send(const Bytes& record) {
    input_.api().InputOptions(record.data(), static_cast<int>(record.size()));
  }

  // Flattens the library's reported events into (code, text) pairs so a whole sequence can be
  // compared in one EXPECT_EQ.
  std::vector<std::pair<int, std::string>> Events() {
    std::vector<std::pair<int, std::string>> events;
    for (const auto& e : input_.events())
      events.emplace_back(e.code, e.text);
    return events;
  }

  // Declared before input_, so the platform root exists before the library is installed and
  // outlives it on teardown.
  platform::test::ScopedPlatformRoot root_;
  InstalledInput input_{WithRealPadRelay()};
};

TEST_F(InputPads, PadRecordsDriveTheBusAndTheMotorsComeBack) {
  PadBusProcess bus;
  ASSERT_TRUE(bus.ok());
  ASSERT_EQ(input_.api().CreateInput(), 0);
  // The bus records a slot's owner as a process id, so ownership is checked against this process's
  // pid.
  const uint32_t self = static_cast<uint32_t>(getpid());

  Send({4, 0, 1});
  ASSERT_EQ(bus.Slot(1).owner, self) << "pad 0 takes slot 1";
  Send({4, 0, 1});
  EXPECT_EQ(bus.Slot(2).owner, 0u) << "a second plug-in of the same pad changes nothing";
  // After the 10-byte report header (20 hex characters), the bus shows the 12 state bytes of the
  // record verbatim, followed by 6 zero bytes.
  Send({3, 0, 0x34, 0x12, 0x56, 0x78, 0xFE, 0xFF, 0xFF, 0x7F, 0x00, 0x80, 0x01, 0x00, 0});
  EXPECT_EQ(bus.Slot(1).state.substr(20), "34125678feffff7f00800100000000000000");

  // running is the vibration record expected while slot 1's motors are set by "motors 1 64 0".
  // idle is the same record with both motor bytes zero.
  const Bytes running = {1, 0, 0x40, 0x40, 0, 0, 0};
  const Bytes idle = {1, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(bus.Command("motors 1 64 0"), "ok");
  // At least three records, with the last one running, shows that records keep coming round after
  // round while the motors stay on.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto records = input_.feedback();
        return records.size() >= 3 && records.back() == running;
      },
      kWaitMs))
      << "one record a round while the motors run";
  ASSERT_EQ(bus.Command("motors 1 0 0"), "ok");
  ASSERT_TRUE(WaitUntil([&] { return input_.feedback().back() == idle; }, kWaitMs));
  // Several more poll rounds (each asks the bus once) send nothing.
  const size_t afterIdle = input_.feedback().size();
  // reports counts the bus's answers for slot 1. Waiting for five more rounds and then finding the
  // record count unchanged proves that nothing follows the idle record.
  const uint64_t rounds = bus.Slot(1).reports;
  ASSERT_TRUE(WaitUntil([&] { return bus.Slot(1).reports >= rounds + 5; }, kWaitMs));
  const auto records = input_.feedback();
  EXPECT_EQ(records.size(), afterIdle);
  for (const Bytes& r : records)
    EXPECT_TRUE(r == running || r == idle);

  Send({4, 0, 0});
  EXPECT_EQ(bus.Slot(1).owner, 0u);
  // State for an unplugged pad gives 13005, and unplugging it again gives 13004. Both carry the
  // pad number 0.
  Send({3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  Send({4, 0, 0});
  EXPECT_EQ(Events(), (std::vector<std::pair<int, std::string>>{{13005, "not conn! 0"},
                                                                {13004, "id error! 0"}}));
}

TEST_F(InputPads, SlotsHeldElsewhereAreSkippedAndFourPadsFillTheBus) {
  PadBusProcess bus;
  ASSERT_TRUE(bus.ok());
  // The holder owns slot 1 before the library creates its input, so the library must skip it.
  SlotHolder holder(TOLVANE_BIN_DIR, 1);
  ASSERT_EQ(holder.answer(), "plugged 1");
  ASSERT_EQ(input_.api().CreateInput(), 0);
  const uint32_t self = static_cast<uint32_t>(getpid());

  // Pad 9 lands on slot 2, the first free slot. The pad number does not pick the slot.
  Send({4, 9, 1});
  EXPECT_EQ(bus.Slot(2).owner, self) << "slot 1 belongs to another process";
  Send({4, 10, 1});
  Send({4, 11, 1});
  EXPECT_EQ(bus.Slot(3).owner, self);
  EXPECT_EQ(bus.Slot(4).owner, self);
  // Slots 2 to 4 are taken, so pad 12 finds no free slot. Only one 13003 is expected for the two
  // attempts.
  Send({4, 12, 1});
  Send({4, 12, 2});
  EXPECT_EQ(Events(),
            (std::vector<std::pair<int, std::string>>{{13003, "status error! add failer! 12"}}))
      << "13003 is throttled: the second one is not reported";

  // A client that goes leaves its pads plugged and neutral.
  Send({3, 10, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // After ClientClosed, pad 10's slot 3 reads as 18 zero bytes and is still owned by this process.
  input_.api().ClientClosed();
  EXPECT_EQ(bus.Slot(3).state.substr(20), std::string(36, '0'));
  EXPECT_EQ(bus.Slot(3).owner, self);

  // Destroying the input unplugs the slots this process plugged. Slot 1 belongs to the holder and
  // stays.
  input_.api().DestroyInput();
  for (uint32_t slot = 2; slot <= 4; ++slot)
    EXPECT_EQ(bus.Slot(slot).owner, 0u) << "unplugged with the input object";
  EXPECT_NE(bus.Slot(1).owner, 0u) << "the other process's slot stays";
}

// With no bus process, CreateInput still returns 0. Only the pad operations fail: the plug gives
// 13003, the state gives 13005, and no feedback record is ever sent.
TEST_F(InputPads, WithoutTheBusNoPadIsPlugged) {
  ASSERT_EQ(input_.api().CreateInput(), 0);
  Send({4, 3, 1});
  Send({3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(Events(), (std::vector<std::pair<int, std::string>>{
                          {13003, "status error! add failer! 3"}, {13005, "not conn! 3"}}));
  EXPECT_TRUE(input_.feedback().empty());
}

}  // namespace
}  // namespace testing_padrelay
