/*
 * Checks a Guid's two text forms, the braced and dashed upper-case form and the dashless key text.
 * It also checks that CreateGuid gives distinct random version-4 values.
 */
#include "platform/Guid.h"

#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace platform {
namespace {

Guid Sample() {
  Guid guid;
  guid.data1 = 0x0123ABCD;
  guid.data2 = 0x00EF;
  guid.data3 = 0x4A5B;
  const uint8_t tail[8] = {0x9C, 0x0D, 0xE1, 0xF2, 0x03, 0x14, 0xA5, 0xB6};
  for (int i = 0; i < 8; ++i)
    guid.data4[i] = tail[i];
  return guid;
}

TEST(Guid, TextForms) {
  struct Case {
    const char* what;
    std::string text;
    const char* expected;
  };
  // In the key text only data3 is lower case, so 0x4A5B becomes "4a5b" while the other fields stay
  // upper case.
  const Case cases[] = {
      {"windows form", GuidToString(Sample()), "{0123ABCD-00EF-4A5B-9C0D-E1F20314A5B6}"},
      {"key text: third field lower case", GuidToKeyText(Sample()),
       "0123ABCD00EF4a5b9C0DE1F20314A5B6"},
      {"zero", GuidToString(Guid()), "{00000000-0000-0000-0000-000000000000}"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.text, c.expected) << c.what;
}

TEST(Guid, NewGuidsAreRandomVersionFour) {
  const std::regex windows_form(
      "\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
  const std::regex key_form("[0-9A-F]{12}4[0-9a-f]{3}[89AB][0-9A-F]{15}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    Guid guid;
    ASSERT_TRUE(CreateGuid(&guid));
    // The top four bits of data3 hold the version, 4.
    EXPECT_EQ(guid.data3 >> 12, 4);
    // The top two bits of data4[0] are 10, so its first hex digit is 8, 9, A or B, as both
    // patterns require.
    EXPECT_EQ(guid.data4[0] >> 6, 2);
    const std::string text = GuidToString(guid);
    EXPECT_TRUE(std::regex_match(text, windows_form)) << text;
    EXPECT_TRUE(std::regex_match(GuidToKeyText(guid), key_form)) << GuidToKeyText(guid);
    seen.insert(text);
  }
  // 200 calls must give 200 different texts.
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace platform
