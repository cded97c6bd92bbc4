// The shipped input library through dlopen from an install folder of the test's own, with the
// recording device library and the stub pad library: the function block, the input object's
// life, the back ends that must be there, and the pause mutex held by another process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/InputModuleApi.h"
#include "common/VirtualHidDevice.h"
#include "modules/input/tests/InstalledInput.h"
#include "modules/input/tests/StubPadRelay.h"
#include "platform/tests/support/ScopedPlatformRoot.h"
#include "platform/tests/support/ToolProcess.h"
#include "tests/support/Wait.h"

namespace testing_input {
namespace {

using Bytes = std::vector<uint8_t>;

// root_ is declared before input_, so the platform root exists when the install folder is built
// and is torn down after it; DISPLAY is cleared only after the library is loaded but before any
// Init or CreateInput.
class InputLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stand-in only records: no desktop of the machine is driven by a test.
    unsetenv("DISPLAY");
    // A failed copy or load stops the test here, before any call through a null export.
    ASSERT_TRUE(input_.ok());
  }

  platform::test::ScopedPlatformRoot root_;
  InstalledInput input_;
};

TEST_F(InputLibrary, SlotsWithoutAnInputObjectReportTheirOwnText) {
  // Every slot except DestroyInput, called before CreateInput, must emit exactly one event with
  // code 0 whose text names the slot.
  ASSERT_NE(input_.Init(0), nullptr) << "version 0 is accepted";
  InputModuleApi& api = input_.api();
  const uint8_t record[] = {5, 3, 0x41, 0, 0};
  struct Case {
    const char* slot;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"ResetInput", [&] { EXPECT_EQ(api.ResetInput(), -1); }},
      {"ClientConnected", [&] { api.ClientConnected(); }},
      {"ClientClosed", [&] { api.ClientClosed(); }},
      {"ClearInputStatus", [&] { api.ClearInputStatus(); }},
      {"InputChar", [&] { api.InputChar(record, 1); }},
      {"InputOptions", [&] { api.InputOptions(record, sizeof record); }},
      {"InputZmarlOptions", [&] { api.InputZmarlOptions(record, sizeof record, 200); }},
      {"NotifyCursorStatus", [&] { api.NotifyCursorStatus(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    // Records are cleared per case, so the count of one belongs to that case alone.
    input_.ClearRecords();
    c.call();
    const auto events = input_.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, 0);
    EXPECT_EQ(events[0].text, std::string("SarvonInput - ") + c.slot + " - input is nullpter!");
  }
  // DestroyInput adds no event, so the last case's event is still the only one recorded.
  EXPECT_EQ(api.DestroyInput(), 0);
  EXPECT_EQ(input_.events().size(), 1u) << "DestroyInput is quiet without an object";
  EXPECT_TRUE(input_.Devices().empty());
}

TEST_F(InputLibrary, CreateInputMakesTheFourDevicesAndResetsThem) {
  ASSERT_NE(input_.Init(), nullptr);
  ASSERT_EQ(input_.api().CreateInput(), 0);
  const auto devices = input_.Devices();
  ASSERT_EQ(devices.size(), 4u);
  const struct {
    uint32_t kind;
    uint32_t product;
    const char* name;
  } expected[] = {
      {1, 123, "keyBoard"}, {2, 124, "reMouse"}, {3, 125, "absMouse"}, {4, 126, "touchScreen"}};
  // Devices come back in creation order, so index i matches expected[i] and kinds 1 to 4.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(devices[i].kind, expected[i].kind);
    EXPECT_EQ(devices[i].vendor_id, 1234u);
    EXPECT_EQ(devices[i].product_id, expected[i].product);
    EXPECT_STREQ(devices[i].name, expected[i].name);
    EXPECT_EQ(devices[i].alive, 1);
  }
  // Released keyboard, still relative mouse, absolute pointer in the middle.
  EXPECT_EQ(input_.Reports(0, kVirtualHidKeyboard), std::vector<Bytes>{Bytes(8, 0)});
  EXPECT_EQ(input_.Reports(0, kVirtualHidRelativeMouse), std::vector<Bytes>{Bytes(6, 0)});
  EXPECT_EQ(input_.Reports(0, kVirtualHidAbsoluteMouse),
            (std::vector<Bytes>{{0, 0, 0xFF, 0x3F, 0xFF, 0x3F}}));
  EXPECT_TRUE(input_.events().empty());
}

TEST_F(InputLibrary, SecondCreateRebuildsTheDevicesAndUnplugsThisProcesssPads) {
  ASSERT_NE(input_.Init(), nullptr);
  InputModuleApi& api = input_.api();
  ASSERT_EQ(api.CreateInput(), 0);
  const uint8_t plug[] = {4, 7, 1};
  api.InputOptions(plug, sizeof plug);
  // kry_stub_slot returning 1 shows that the record named plug made this process hold slot 1
  // before the second CreateInput.
  auto slot = input_.PadStub<StubSlotFn>("kry_stub_slot");
  ASSERT_NE(slot, nullptr);
  ASSERT_EQ(slot(1, nullptr, nullptr), 1);

  ASSERT_EQ(api.CreateInput(), 0);
  const auto events = input_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, 0);
  EXPECT_EQ(events[0].text, "SarvonInput - CreateInput - input is not nullpter!");
  EXPECT_EQ(slot(1, nullptr, nullptr), 0) << "the old object's pad was unplugged";
  const auto devices = input_.Devices();
  // The device library keeps every device it made: the first four are dead after the rebuild and
  // the new four alive, giving eight.
  ASSERT_EQ(devices.size(), 8u);
  for (size_t i = 0; i < 8; ++i)
    EXPECT_EQ(devices[i].alive, i < 4 ? 0 : 1) << i;
}

TEST_F(InputLibrary, DestroyInputRemovesTheDevicesAndLeavesNoObject) {
  ASSERT_NE(input_.Init(), nullptr);
  InputModuleApi& api = input_.api();
  ASSERT_EQ(api.CreateInput(), 0);
  EXPECT_EQ(api.DestroyInput(), 0);
  // The second DestroyInput must also return 0 and stay quiet, since afterwards only the
  // ResetInput event may be recorded.
  EXPECT_EQ(api.DestroyInput(), 0);
  for (const auto& device : input_.Devices())
    EXPECT_EQ(device.alive, 0) << device.name;
  EXPECT_EQ(api.ResetInput(), -1);
  ASSERT_EQ(input_.events().size(), 1u);
  EXPECT_EQ(input_.events()[0].text, "SarvonInput - ResetInput - input is nullpter!");
}

TEST_F(InputLibrary, ReportsToADeviceThatFailedToBeMadeAreSkipped) {
  ASSERT_NE(input_.Init(), nullptr);
  // Only the keyboard creation fails, leaving three devices; reading from the count after
  // CreateInput excludes the creation reports, so the key record produces nothing and the mouse
  // report is the only one.
  input_.FailNextCreate(kVirtualHidKeyboard);
  ASSERT_EQ(input_.api().CreateInput(), 0);
  ASSERT_EQ(input_.Devices().size(), 3u);
  const uint64_t start = input_.ReportCount();
  const uint8_t key[] = {5, 3, 0x41, 0, 0};
  const uint8_t mouse[] = {2, 0, 1, 0x10, 0, 0x20, 0, 0, 0, 0, 0, 0};
  input_.api().InputOptions(key, sizeof key);
  input_.api().InputOptions(mouse, sizeof mouse);
  EXPECT_EQ(input_.Reports(start), (std::vector<Bytes>{{1, 0, 0x10, 0, 0x20, 0}}));
}

TEST_F(InputLibrary, AStatusOtherThanZeroOrOneIsReported) {
  ASSERT_NE(input_.Init(), nullptr);
  ASSERT_EQ(input_.api().CreateInput(), 0);
  input_.api().NotifyCursorStatus(2);
  ASSERT_EQ(input_.events().size(), 1u);
  EXPECT_EQ(input_.events()[0].code, 0);
  EXPECT_EQ(input_.events()[0].text, "SarvonInput - NotifyCursorStatus - status error!");
}

// Key events are always reported, so each one shows whether input passes.
bool KeyEventPasses(InstalledInput& input) {
  // Only the total count is compared, so a new report from any device counts as passing.
  const uint64_t before = input.ReportCount();
  const uint8_t key[] = {5, 3, 0x41, 0, 0};
  input.api().InputOptions(key, sizeof key);
  return input.ReportCount() > before;
}

// Upper bound for each WaitUntil on the pause switching on or off.
constexpr int kWaitMs = 5000;

TEST_F(InputLibrary, InputIsDroppedWhileAnotherProcessHoldsThePauseMutex) {
  ASSERT_NE(input_.Init(), nullptr);
  ASSERT_EQ(input_.api().CreateInput(), 0);
  EXPECT_TRUE(KeyEventPasses(input_));

  // A separate tool process takes the named mutex and prints a line beginning with "held"; the
  // test waits for that line before probing.
  platform::test::ToolProcess holder({"hold-mutex", kInputPauseMutexName});
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(holder.ReadLine(5000).rfind("held", 0), 0u);
  // The library may notice the mutex only later, so the first dropped key is waited for rather
  // than expected at once; the 20 probes after it check that the pause lasts.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return !KeyEventPasses(input_); }, kWaitMs))
      << "input was never paused";
  for (int i = 0; i < 20; ++i)
    EXPECT_FALSE(KeyEventPasses(input_));
  // A combined record is dropped whole while paused; its switch to the relative mouse is not.
  Bytes combined(kZmarlInputMessageLength, 0);
  combined[8] = 2;  // relative dx
  const uint64_t pausedFrom = input_.ReportCount();
  input_.api().InputZmarlOptions(combined.data(), kZmarlInputMessageLength,
                                 kZmarlInputRelativeMouse);
  // Not even the mode switch may add a report while paused.
  EXPECT_EQ(input_.ReportCount(), pausedFrom);

  holder.CloseInput();
  // Finish waits up to 5000 ms for the tool to exit, and its exit code must be 0.
  EXPECT_EQ(holder.Finish(5000), 0);
  EXPECT_TRUE(testing_support::WaitUntil([&] { return KeyEventPasses(input_); }, kWaitMs))
      << "input stayed paused";
  const uint64_t from = input_.ReportCount();
  // With KeepMode after the pause, dx 2 lands on the relative mouse, which shows that the mode set
  // during the pause was kept.
  input_.api().InputZmarlOptions(combined.data(), kZmarlInputMessageLength, kZmarlInputKeepMode);
  const std::vector<std::pair<uint32_t, Bytes>> expected = {
      {kVirtualHidKeyboard, {0, 0, 0, 0, 0, 0, 0, 0}},
      {kVirtualHidRelativeMouse, {0, 0, 2, 0, 0, 0}}};
  EXPECT_EQ(input_.KindedReports(from), expected);
}

TEST_F(InputLibrary, PauseIsTestedWithoutAFeedbackCallback) {
  // A key report must still pass with OnInputData null, so the pause check does not depend on that
  // callback.
  ASSERT_NE(input_.Init(100, /*withFeedback=*/false), nullptr);
  ASSERT_EQ(input_.api().CreateInput(), 0);
  EXPECT_TRUE(KeyEventPasses(input_));
}

// Prints the events and runs CreateInput, which is expected not to return.
void CreateWith(const InstallFiles& files) {
  // Runs inside the EXPECT_EXIT child; exit code 3 means setup failed and 4 that CreateInput
  // returned, both different from the 1 the test expects.
  unsetenv("DISPLAY");
  platform::test::ScopedPlatformRoot root;
  InstalledInput input(files);
  if (!input.ok() || input.Init() == nullptr)
    std::exit(3);
  // Static, so it outlives the library's use of it; it replaces the recording observer that Init
  // set and prints each event to stderr, where EXPECT_EXIT matches it.
  static const InputModuleCallbacks printing{
      [](int code, const char* text, void*) { std::fprintf(stderr, "event %d %s\n", code, text); },
      nullptr, nullptr};
  input.api().SetInputObserver(&printing, nullptr);
  input.api().CreateInput();
  std::exit(4);
}

// A back end that is missing, or lacks an export, ends the process after its message box.
TEST(InputLibraryDeathTest, MissingBackEndEndsTheProcess) {
  // The threadsafe style re-runs the test binary for each death case instead of forking the
  // current process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A file copied under the other library's name acts as a back end lacking its exports: the pad
  // stub as vhubctl, the device library as PadRelay.
  const struct {
    const char* what;
    InstallFiles files;
    const char* output;
  } cases[] = {
      {"no vhubctl",
       {"", TestBinFile("StubPadRelay.dll")},
       "event 10001 vhubctl.dll load fail!\nerror: vhubctl.dll load failure"},
      {"vhubctl without its exports",
       {TestBinFile("StubPadRelay.dll"), TestBinFile("StubPadRelay.dll")},
       "event 10001 vhubctl.dll load fail!\nerror: vhubctl.dll load failure"},
      {"no PadRelay",
       {BuildBinFile("vhubctl.dll"), ""},
       "event 10002 PadRelay.dll load fail!\nerror: PadRelay.dll load failure"},
      {"PadRelay without its exports",
       {BuildBinFile("vhubctl.dll"), BuildBinFile("vhubctl.dll")},
       "event 10002 PadRelay.dll load fail!\nerror: PadRelay.dll load failure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The child must exit with code 1 and its stderr must match the case's output pattern.
    EXPECT_EXIT(CreateWith(c.files), ::testing::ExitedWithCode(1), c.output);
  }
}

}  // namespace
}  // namespace testing_input
