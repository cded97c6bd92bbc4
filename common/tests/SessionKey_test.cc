#include "common/SessionKey.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace Sarvon {
namespace {

TEST(SessionKeyTest, KeyOfAGivenGuid) {
  platform::Guid guid;
  guid.data1 = 0x0123ABCD;
  guid.data2 = 0x89AB;
  guid.data3 = 0xCDEF;
  const uint8_t bytes[8] = {0x0F, 0xA0, 0x00, 0xFF, 0x12, 0x34, 0xBE, 0xEF};
  for (int i = 0; i < 8; ++i)
    guid.data4[i] = bytes[i];
  // Key text: only the third field in lower case, no hyphens or braces.
  ASSERT_EQ(platform::GuidToKeyText(guid), "0123ABCD89ABcdef0FA000FF1234BEEF");
  // MD5 of "0123ABCD89ABcdef0FA000FF1234BEEF".
  EXPECT_EQ(SessionTokenOf(guid), "81ef8ce4fef2a30fc647831d222021ce");
}

TEST(SessionKeyTest, FreshKeysAreDistinctLowerCaseHex) {
  std::set<std::string> keys;
  for (int i = 0; i < 100; ++i) {
    std::string key = MakeSessionToken();
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 100u);
}

}  // namespace
}  // namespace Sarvon
