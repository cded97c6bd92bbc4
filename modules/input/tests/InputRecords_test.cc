// Client records to device reports, byte for byte, through the shipped library and the recording
// device library: each record type, its checks and error events, the lock keys, the combined
// record of the data channel, typed keys and the release when the client goes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "common/InputModuleApi.h"
#include "common/VirtualHidDevice.h"
#include "modules/input/tests/InstalledInput.h"
#include "modules/input/tests/StubPadRelay.h"
#include "platform/KeyboardToggles.h"
#include "platform/tests/support/ScopedPlatformRoot.h"

namespace testing_input {
namespace {

using Bytes = std::vector<uint8_t>;

enum class Call { kOptions, kZmarl, kZmarlRelative, kCursorStatus, kChar, kClientClosed };

struct Step {
  Call call;
  Bytes bytes;  // the record, the typed keys, or {status}
};

struct Report {
  uint32_t kind;
  Bytes bytes;
  bool operator==(const Report& o) const { return kind == o.kind && bytes == o.bytes; }
};

void PrintTo(const Report& r, std::ostream* os) {
  *os << "device " << r.kind << ":";
  for (uint8_t b : r.bytes)
    *os << " " << std::hex << int(b);
}

struct Case {
  const char* name;
  bool hostCaps;
  bool hostNum;
  std::vector<Step> steps;
  std::vector<Report> reports;
  std::vector<std::pair<int, std::string>> events;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

constexpr uint32_t kKbd = kVirtualHidKeyboard;
constexpr uint32_t kRel = kVirtualHidRelativeMouse;
constexpr uint32_t kAbs = kVirtualHidAbsoluteMouse;

Step Options(Bytes b) {
  return {Call::kOptions, std::move(b)};
}
Step Relative() {
  return {Call::kCursorStatus, {0}};
}

Bytes Zmarl(uint8_t modifiers, uint8_t caps, Bytes keys, uint8_t buttons = 0, Bytes move = {}) {
  Bytes r(21, 0);
  r[0] = 1;
  r[3] = buttons;
  for (size_t i = 0; i < move.size() && i < 8; ++i)
    r[4 + i] = move[i];
  r[12] = modifiers;
  r[13] = caps;
  r[14] = static_cast<uint8_t>(keys.size());
  for (size_t i = 0; i < keys.size() && i < 6; ++i)
    r[15 + i] = keys[i];
  return r;
}

// A pad record of `length` bytes that begins with `head`, the rest zero.
Bytes Pad(size_t length, Bytes head) {
  head.resize(length, 0);
  return head;
}

const Case kCases[] = {
    {"empty key state releases every key",
     false,
     false,
     {Options({1, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
     {{kKbd, {0, 0, 0, 0, 0, 0, 0, 0}}},
     {}},
    {"a letter with the client's Caps Lock on presses the host's",
     false,
     false,
     {Options({1, 1, 1, 0x41, 0, 0, 0, 0, 0, 0})},
     {{kKbd, {0, 0, 0x39, 0x04, 0, 0, 0, 0}}},
     {}},
    {"the host's Caps Lock follows once the device library has toggled it",
     false,
     false,
     {Options({1, 1, 1, 0x41, 0, 0, 0, 0, 0, 0}), Options({1, 1, 1, 0x41, 0, 0, 0, 0, 0, 0}),
      Options({1, 0, 1, 0x41, 0, 0, 0, 0, 0, 0})},
     {{kKbd, {0, 0, 0x39, 0x04, 0, 0, 0, 0}},
      {kKbd, {0, 0, 0x04, 0, 0, 0, 0, 0}},
      {kKbd, {0, 0, 0x39, 0x04, 0, 0, 0, 0}}},
     {}},
    {"a letter with both Caps Locks on leaves it",
     true,
     false,
     {Options({1, 1, 2, 0x14, 0x41, 0, 0, 0, 0, 0})},
     {{kKbd, {0, 0, 0x39, 0x04, 0, 0, 0, 0}}},
     {}},
    {"a listed Caps Lock is not doubled when it is synchronised",
     false,
     false,
     {Options({1, 1, 2, 0x14, 0x41, 0, 0, 0, 0, 0})},
     {{kKbd, {0, 0, 0x39, 0x04, 0, 0, 0, 0}}},
     {}},
    {"a keypad digit with the host's Num Lock off turns it on",
     false,
     false,
     {Options({1, 0, 1, 0x65, 0, 0, 0, 0, 0, 0})},
     {{kKbd, {0, 0, 0x53, 0x5D, 0, 0, 0, 0}}},
     {}},
    {"a keypad digit with Num Lock on",
     false,
     true,
     {Options({1, 0, 1, 0x65, 0, 0, 0, 0, 0, 0})},
     {{kKbd, {0, 0, 0x5D, 0, 0, 0, 0, 0}}},
     {}},
    {"five letters and Caps Lock fit one report",
     false,
     false,
     {Options({1, 1, 5, 0x41, 0x42, 0x43, 0x44, 0x45, 0, 0})},
     {{kKbd, {0, 0, 0x39, 0x04, 0x05, 0x06, 0x07, 0x08}}},
     {}},
    {"six letters and Caps Lock take two reports",
     false,
     false,
     {Options({1, 1, 6, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0})},
     {{kKbd, {0, 0, 0x39, 0x04, 0x05, 0x06, 0x07, 0x08}}, {kKbd, {0, 0, 0x09, 0, 0, 0, 0, 0}}},
     {}},
    {"every report of a record carries all its modifiers",
     false,
     false,
     {Options({1, 0, 7, 0x30, 0x31, 0x32, 0x33, 0x34, 0xA0, 0x35})},
     {{kKbd, {0x02, 0, 0x27, 0x1E, 0x1F, 0x20, 0x21, 0}}, {kKbd, {0x02, 0, 0x22, 0, 0, 0, 0, 0}}},
     {}},
    {"a key count beyond the record is cut to its seven codes",
     false,
     false,
     {Options({1, 0, 200, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36})},
     {{kKbd, {0, 0, 0x27, 0x1E, 0x1F, 0x20, 0x21, 0x22}}, {kKbd, {0, 0, 0x23, 0, 0, 0, 0, 0}}},
     {}},
    {"key events fill the free positions and modifiers set bits",
     false,
     false,
     {Options({5, 3, 0x41, 0, 0}), Options({5, 3, 0xA3, 0, 0}), Options({5, 3, 0x42, 0, 0}),
      Options({5, 3, 0x41, 0, 0}), Options({5, 0, 0x41, 0, 0}), Options({5, 9, 0xA3, 0, 0})},
     {{kKbd, {0, 0, 0x04, 0, 0, 0, 0, 0}},
      {kKbd, {0x10, 0, 0x04, 0, 0, 0, 0, 0}},
      {kKbd, {0x10, 0, 0x04, 0x05, 0, 0, 0, 0}},
      {kKbd, {0x10, 0, 0x04, 0x05, 0, 0, 0, 0}},
      {kKbd, {0x10, 0, 0, 0x05, 0, 0, 0, 0}},
      {kKbd, {0, 0, 0, 0x05, 0, 0, 0, 0}}},
     {}},
    {"a seventh held key finds no position and the report is sent again",
     false,
     false,
     {Options({5, 3, 0x41, 0, 0}), Options({5, 3, 0x42, 0, 0}), Options({5, 3, 0x43, 0, 0}),
      Options({5, 3, 0x44, 0, 0}), Options({5, 3, 0x45, 0, 0}), Options({5, 3, 0x46, 0, 0}),
      Options({5, 3, 0x47, 0, 0})},
     {{kKbd, {0, 0, 4, 0, 0, 0, 0, 0}},
      {kKbd, {0, 0, 4, 5, 0, 0, 0, 0}},
      {kKbd, {0, 0, 4, 5, 6, 0, 0, 0}},
      {kKbd, {0, 0, 4, 5, 6, 7, 0, 0}},
      {kKbd, {0, 0, 4, 5, 6, 7, 8, 0}},
      {kKbd, {0, 0, 4, 5, 6, 7, 8, 9}},
      {kKbd, {0, 0, 4, 5, 6, 7, 8, 9}}},
     {}},
    {"relative motion is clamped to 127",
     false,
     false,
     {Relative(), Options({2, 0, 0, 0, 0, 0, 0, 0x2C, 0x01, 0xD4, 0xFE, 0})},
     {{kRel, {0, 0, 0x7F, 0, 0x81, 0xFF}}},
     {}},
    {"a still relative record without changes is not sent",
     false,
     false,
     {Relative(), Options({2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
      Options({2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}), Options({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
     {{kRel, {1, 0, 0, 0, 0, 0}}, {kRel, {0, 0, 0, 0, 0, 0}}},
     {}},
    {"a repeated absolute position is sent again only with a wheel step",
     false,
     false,
     {Options({2, 0, 0, 0x10, 0, 0x20, 0, 0, 0, 0, 0, 0}),
      Options({2, 0, 0, 0x10, 0, 0x20, 0, 0, 0, 0, 0, 0}),
      Options({2, 1, 0, 0x10, 0, 0x20, 0, 0, 0, 0, 0, 0})},
     {{kAbs, {0, 0, 0x10, 0, 0x20, 0}}, {kAbs, {0, 1, 0x10, 0, 0x20, 0}}},
     {}},
    {"an absolute position beyond 0x7FFF is refused",
     false,
     false,
     {Options({2, 0, 0, 0x00, 0x80, 0x10, 0, 0, 0, 0, 0, 0})},
     {},
     {{12003, "pos error! x: -32768, y: 16"}}},
    {"a middle button press goes to the absolute mouse at the button position",
     false,
     false,
     {Options({6, 7, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
      Options({6, 8, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
     {{kAbs, {0x04, 0, 0xFF, 0x3F, 0xFF, 0x3F}}, {kAbs, {0, 0, 0xFF, 0x3F, 0xFF, 0x3F}}},
     {}},
    {"a button record clears the last report memory",
     false,
     false,
     {Options({2, 0, 0, 0x10, 0, 0x20, 0, 0, 0, 0, 0, 0}),
      Options({6, 9, 0, 0x10, 0, 0x20, 0, 0, 0, 0, 0, 1, 0}),
      Options({2, 0, 0, 0x10, 0, 0x20, 0, 0, 0, 0, 0, 0})},
     {{kAbs, {0, 0, 0x10, 0, 0x20, 0}},
      {kAbs, {0, 1, 0x10, 0, 0x20, 0}},
      {kAbs, {0, 0, 0x10, 0, 0x20, 0}}},
     {}},
    {"a button record in relative mode presses without motion and moves by its delta",
     false,
     false,
     {Relative(), Options({6, 7, 3, 0, 0, 0, 0, 5, 0, 5, 0, 0, 0}),
      Options({6, 0, 0, 0, 0, 0, 0, 0xFB, 0xFF, 0x90, 0x01, 0, 0})},
     {{kRel, {0x02, 0, 0, 0, 0, 0}}, {kRel, {0x02, 0, 0xFB, 0xFF, 0x7F, 0}}},
     {}},
    {"a button number other than 1 to 3 is refused",
     false,
     false,
     {Options({6, 7, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
     {},
     {{12005, "value error! 4"}}},
    {"a button move beyond 0x7FFF is reported and still applied",
     false,
     false,
     {Options({6, 0, 0, 0x00, 0x90, 0x01, 0, 0, 0, 0, 0, 0, 0})},
     {{kAbs, {0, 0, 0x00, 0x90, 0x01, 0}}},
     {{12004, "pos error! x: 36864, y: 1"}}},
    {"a button record with the echo flag reports relative motion",
     false,
     false,
     {Options({6, 0, 0, 0, 0, 0, 0, 3, 0, 4, 0, 0, 1})},
     {{kRel, {0, 0, 3, 0, 4, 0}}},
     {}},
    {"records of a wrong length are refused with their code",
     false,
     false,
     {Options({1, 0, 0}), Options({2, 0}), Options({3, 0}), Options({4, 0, 1, 0}),
      Options({5, 3, 0x41, 0}), Options({6, 7, 1})},
     {},
     {{11001, "data len error! 3"},
      {12001, "data len error! 2"},
      {13001, "data len error! 2"},
      {13002, "data len error! 4"},
      {11002, "data len error! 4"},
      {12002, "data len error! 3"}}},
    {"unknown types and empty records are dropped silently",
     false,
     false,
     {Options({0, 1, 2}), Options({7, 0, 0, 0, 0}), Options({})},
     {},
     {}},
    {"the combined record's modifier bits become left and right keys",
     false,
     false,
     {{Call::kZmarl, Zmarl(0x11, 0, {})}},
     {{kKbd, {0x11, 0, 0, 0, 0, 0, 0, 0}}, {kAbs, {0, 0, 0, 0, 0, 0}}},
     {}},
    {"the combined record lists at most six codes, modifiers first",
     false,
     false,
     {{Call::kZmarl, Zmarl(0xFF, 0, {0x41, 0x42, 0x43})}},
     {{kKbd, {0x3F, 0, 0, 0, 0, 0, 0, 0}}, {kAbs, {0, 0, 0, 0, 0, 0}}},
     {}},
    {"the combined record's keys and mouse part",
     false,
     false,
     {{Call::kZmarl, Zmarl(0x02, 1, {0x41}, 0x01, {0x34, 0x12, 0x00, 0x01})}},
     {{kKbd, {0x02, 0, 0x39, 0x04, 0, 0, 0, 0}}, {kAbs, {1, 0, 0x34, 0x12, 0x00, 0x01}}},
     {}},
    {"mode 201 switches the combined record to the relative mouse",
     false,
     false,
     {{Call::kZmarlRelative, Zmarl(0, 0, {}, 0, {0, 0, 0, 0, 2, 0, 0xFE, 0xFF})}},
     {{kKbd, {0, 0, 0, 0, 0, 0, 0, 0}}, {kRel, {0, 0, 2, 0, 0xFE, 0xFF}}},
     {}},
    {"the combined call hands pad records of either length to the pad handlers",
     false,
     false,
     {{Call::kZmarl, Pad(15, {3, 7})},
      {Call::kZmarl, Pad(3, {4, 1, 2})},
      {Call::kZmarl, Pad(3, {3, 7})},
      {Call::kZmarl, Pad(15, {4, 1, 1})}},
     {},
     {{13005, "not conn! 7"},
      {13003, "status error! 2"},
      {13001, "data len error! 3"},
      {13002, "data len error! 15"}}},
    {"a 15-byte combined record of another type is refused",
     false,
     false,
     {{Call::kZmarl, Bytes(15, 2)}},
     {},
     {{10003, "data len error! 15"}}},
    {"an empty combined record is refused",
     false,
     false,
     {{Call::kZmarl, {}}},
     {},
     {{10003, "data len error! 0"}}},
    {"typed keys are pressed four at a time and released",
     false,
     false,
     {{Call::kChar, {0x41, 0x5B, 0x42, 0x43, 0x44}}},
     {{kKbd, {0x08, 0, 0x04, 0x05, 0x06, 0, 0, 0}},
      {kKbd, {0, 0, 0, 0, 0, 0, 0, 0}},
      {kKbd, {0, 0, 0x07, 0, 0, 0, 0, 0}},
      {kKbd, {0, 0, 0, 0, 0, 0, 0, 0}}},
     {}},
    {"a client that goes releases keys and buttons",
     false,
     false,
     {Options({5, 3, 0x41, 0, 0}),
      Options({6, 7, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
      {Call::kClientClosed, {}}},
     {{kKbd, {0, 0, 0x04, 0, 0, 0, 0, 0}},
      {kAbs, {1, 0, 0xFF, 0x3F, 0xFF, 0x3F}},
      {kKbd, {0, 0, 0, 0, 0, 0, 0, 0}},
      {kRel, {0, 0, 0, 0, 0, 0}},
      {kAbs, {0, 0, 0xFF, 0x3F, 0xFF, 0x3F}}},
     {}},
};

class InputRecords : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    unsetenv("DISPLAY");
    ASSERT_TRUE(input_.ok());
    ASSERT_NE(input_.Init(), nullptr);
    ASSERT_EQ(input_.api().CreateInput(), 0);
  }

  std::vector<Report> ReportsSince(uint64_t start) {
    std::vector<Report> reports;
    for (auto& [kind, bytes] : input_.KindedReports(start))
      reports.push_back({kind, bytes});
    return reports;
  }

  platform::test::ScopedPlatformRoot root_;
  InstalledInput input_;
};

TEST_P(InputRecords, GiveTheirReportsAndEvents) {
  const Case& c = GetParam();
  platform::SetKeyToggled(platform::kVkCapital, c.hostCaps);
  platform::SetKeyToggled(platform::kVkNumLock, c.hostNum);
  InputModuleApi& api = input_.api();
  const uint64_t start = input_.ReportCount();
  for (const Step& step : c.steps) {
    const uint8_t* data = step.bytes.empty() ? nullptr : step.bytes.data();
    const int length = static_cast<int>(step.bytes.size());
    switch (step.call) {
      case Call::kOptions:
        api.InputOptions(data, length);
        break;
      case Call::kZmarl:
        api.InputZmarlOptions(data, length, 200);
        break;
      case Call::kZmarlRelative:
        api.InputZmarlOptions(data, length, 201);
        break;
      case Call::kCursorStatus:
        api.NotifyCursorStatus(step.bytes[0]);
        break;
      case Call::kChar:
        api.InputChar(data, length);
        break;
      case Call::kClientClosed:
        api.ClientClosed();
        break;
    }
  }
  EXPECT_EQ(ReportsSince(start), c.reports);
  std::vector<std::pair<int, std::string>> events;
  for (const Event& e : input_.events())
    events.emplace_back(e.code, e.text);
  EXPECT_EQ(events, c.events);
}

INSTANTIATE_TEST_SUITE_P(Table,
                         InputRecords,
                         ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) {
                             if (isalnum(static_cast<unsigned char>(*p)))
                               name += *p;
                           }
                           return name;
                         });

}  // namespace
}  // namespace testing_input
