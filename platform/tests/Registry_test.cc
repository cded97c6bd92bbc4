/*
 * Exercises RegistryKey key paths and value names, which match ignoring case, and values, which
 * keep their bytes and type. Handles do only what they were opened for. Each hive, and the 32-bit
 * machine software view, is a separate tree. Text values are encoded as UTF-16 with a closing NUL,
 * and failures are read back through GetLastError.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include "platform/LastError.h"
#include "platform/tests/support/ScopedPlatformRoot.h"

namespace platform {
namespace {

TEST(RegistryTest, KeysAndValuesIgnoreCaseAndKeepRawData) {
  test::ScopedPlatformRoot root;
  bool created = false;
  auto key = RegistryKey::Create(RegistryHive::kCurrentUser, "Software\\Tolvane\\Odd Name.v1",
                                 kKeyAllAccess, &created);
  ASSERT_TRUE(key);
  EXPECT_TRUE(created);
  const std::vector<uint8_t> raw = {0, 1, 0xFF, '\n', '\t'};
  ASSERT_TRUE(key->SetValue("Data", kRegBinary, raw));
  ASSERT_TRUE(key->SetValue("", kRegSz, RegistryKey::TextData("default")));
  // Writing "DATA" replaces the value stored as "Data": the later query sees 7, and ValueNames
  // still lists the first spelling.
  ASSERT_TRUE(key->SetValue("DATA", kRegBinary, {7}));  // the same value

  auto again =
      RegistryKey::Open(RegistryHive::kCurrentUser, "SOFTWARE\\tolvane\\ODD NAME.V1", kKeyRead);
  ASSERT_TRUE(again);
  uint32_t type = 0;
  std::vector<uint8_t> data;
  ASSERT_TRUE(again->QueryValue("data", &type, &data));
  EXPECT_EQ(type, kRegBinary);
  EXPECT_EQ(data, std::vector<uint8_t>{7});
  // Names come back in the order they were first written, with the default value as an empty name.
  EXPECT_EQ(again->ValueNames(), (std::vector<std::string>{"Data", ""}));
  EXPECT_FALSE(again->SetValue("x", kRegSz, {}));  // opened for reading only
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);

  // The other hive is another place.
  EXPECT_FALSE(
      RegistryKey::Open(RegistryHive::kLocalMachine, "Software\\Tolvane\\Odd Name.v1", kKeyRead));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  ASSERT_TRUE(key->DeleteValue("data"));
  // A value removed through one handle is also gone when read through the other handle on the same
  // key.
  EXPECT_FALSE(again->QueryValue("Data", &type, &data));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);

  // A key with sub-keys stays; a leaf goes.
  ASSERT_TRUE(RegistryKey::Create(RegistryHive::kCurrentUser, "Software\\Tolvane", kKeyAllAccess));
  EXPECT_FALSE(RegistryKey::DeleteKey(RegistryHive::kCurrentUser, "Software\\Tolvane", 0));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  ASSERT_TRUE(
      RegistryKey::DeleteKey(RegistryHive::kCurrentUser, "Software\\Tolvane\\Odd Name.v1", 0));
  EXPECT_FALSE(
      RegistryKey::Open(RegistryHive::kCurrentUser, "Software\\Tolvane\\Odd Name.v1", kKeyRead));
}

TEST(RegistryTest, ThirtyTwoBitMachineSoftwareIsKeptApart) {
  test::ScopedPlatformRoot root;
  ASSERT_TRUE(RegistryKey::Create(RegistryHive::kLocalMachine, "SOFTWARE\\App",
                                  kKeyAllAccess | kKeyWow64_32Key));
  // A key made in the 32-bit view is found neither through the default view nor through the
  // explicit 64-bit view, only under the WOW6432Node path.
  EXPECT_FALSE(RegistryKey::Open(RegistryHive::kLocalMachine, "SOFTWARE\\App", kKeyRead));
  EXPECT_FALSE(
      RegistryKey::Open(RegistryHive::kLocalMachine, "SOFTWARE\\App", kKeyRead | kKeyWow64_64Key));
  EXPECT_TRUE(
      RegistryKey::Open(RegistryHive::kLocalMachine, "SOFTWARE\\WOW6432Node\\App", kKeyRead));
  // The user's software is shared by both views.
  ASSERT_TRUE(RegistryKey::Create(RegistryHive::kCurrentUser, "SOFTWARE\\App",
                                  kKeyAllAccess | kKeyWow64_32Key));
  EXPECT_TRUE(
      RegistryKey::Open(RegistryHive::kCurrentUser, "SOFTWARE\\App", kKeyRead | kKeyWow64_64Key));
  // A doubled separator makes an empty path segment, which is refused as an invalid parameter
  // rather than reported as not found.
  EXPECT_FALSE(RegistryKey::Open(RegistryHive::kCurrentUser, "SOFTWARE\\\\App", kKeyRead));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
}

TEST(RegistryTest, TextsAreUtf16WithTheirNul) {
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80";  // a, e-acute, an emoji (a surrogate pair)
  const std::vector<uint8_t> data = RegistryKey::TextData(text);
  // Each character below the surrogate range takes one two-byte unit, low byte first; the pair
  // takes four bytes, and two zero bytes end the data.
  EXPECT_EQ(data, (std::vector<uint8_t>{'a', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}));
  EXPECT_EQ(RegistryKey::DataText(data), text);
}

}  // namespace
}  // namespace platform
