// The one modifier table read both ways, pinned to the Windows key codes: a key's report bit, and
// the key that a modifier bit of the combined record stands for. A table with two keys swapped
// would still agree with itself, so each row names the key and the bit independently.
#include <gtest/gtest.h>

#include <cstdint>

#include "modules/input/DeviceReports.h"
#include "modules/input/InputRecords.h"

namespace zq {
namespace {

struct KeyBit {
  const char* name;
  uint8_t virtualKey;
  uint8_t bit;  // 0: not a modifier
};

constexpr KeyBit kKeys[] = {
    {"left Ctrl", 0xA2, 0x01},
    {"left Shift", 0xA0, 0x02},
    {"left Alt", 0xA4, 0x04},
    {"left Windows", 0x5B, 0x08},
    {"right Ctrl", 0xA3, 0x10},
    {"right Shift", 0xA1, 0x20},
    {"right Alt", 0xA5, 0x40},
    {"right Windows", 0x5C, 0x80},
    // The side-less codes and the keys next to the modifiers take a key position.
    {"Shift", 0x10, 0},
    {"Ctrl", 0x11, 0},
    {"Alt", 0x12, 0},
    {"Applications", 0x5D, 0},
    {"browser back", 0xA6, 0},
    {"letter A", 0x41, 0},
};

TEST(ModifierKeys, EachKeyHasItsReportBitAndEachBitItsKey) {
  for (const KeyBit& key : kKeys) {
    SCOPED_TRACE(key.name);
    EXPECT_EQ(ModifierBit(key.virtualKey), key.bit);
    if (key.bit == 0)
      continue;
    uint8_t bytes[ZmarlInputMessage::kLength] = {};
    bytes[12] = key.bit;
    const KeyboardStateMessage state = ZmarlInputMessage::Parse(bytes).KeyboardState();
    ASSERT_EQ(state.count, 1);
    EXPECT_EQ(state.keys[0], key.virtualKey);
  }
}

}  // namespace
}  // namespace zq
