// The one Base64 of the tree: known answers of the encoder, the server's lenient decoder, and
// the strict decoder that accepts exactly what the encoder gives.
#include "common/Base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace Sarvon {
namespace {

std::string Encode(const std::string& bytes) {
  return Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(Base64EncodeTest, KnownAnswers) {
  struct Case {
    std::string bytes;
    const char* text;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foobar", "Zm9vYmFy"},
               {"\xff\xfe", "//4="},
               {std::string("\0\0\0", 3), "AAAA"}};
  for (const Case& c : cases)
    EXPECT_EQ(Encode(c.bytes), c.text) << c.text;
}

TEST(Base64DecodeTest, Table) {
  struct Case {
    std::string encoded, decoded;
  };
  const std::vector<Case> cases = {
      {"aGk=", "hi"},
      {"aG\r\nk=", "hi"},  // line break inside a group is skipped
      {"aGk", ""},         // incomplete group dropped
      {"", ""},
      {"aGVsbG8=", "hello"},
      {"aGVsbG8h", "hello!"},
      {"aA==", "h"},
      {"e30=", "{}"},
      {"/+/+", "\xff\xef\xfe"},
      {"aGVs bG8h\n", "hello!"},  // blanks skipped
      {"aGVs\x80\xff"
       "bG8h",
       "hello!"},           // bytes above 0x7F skipped
      {"aGk=aGk=", "hih"},  // "=" keeps lowering the bytes of later groups
      {"aGk=aGVs", "hihe"},
      {"AAAA", std::string(3, '\0')},
  };
  for (const Case& c : cases) {
    std::string out = "left over";
    EXPECT_EQ(Base64Decode(c.encoded, out), c.decoded) << c.encoded;
    EXPECT_EQ(out, c.decoded) << c.encoded;
  }
}

TEST(Base64DecodeTest, ManyPaddingCharactersStayBounded) {
  std::string out;
  Base64Decode(std::string(100000, '='), out);
  EXPECT_EQ(out, std::string(25000, '\0'));
}

TEST(Base64DecodeStrictTest, Table) {
  struct Case {
    std::string text;
    bool ok;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"", true, ""},
      {"Zg==", true, "f"},
      {"Zm8=", true, "fo"},
      {"Zm9vYmFy", true, "foobar"},
      {"//4=", true, "\xff\xfe"},
      {"Zg", false, ""},   // not a whole group
      {"Zg=", false, ""},  // padding cut short
      {"Zm9", false, ""},
      {"Z===", false, ""},      // three padding characters
      {"=Zg=", false, ""},      // padding first
      {"Zg==Zg==", false, ""},  // padding before the last group
      {"Zm=v", false, ""},      // a character after padding
      {"Zh==", false, ""},      // unused bits set: not the encoder's text for "f"
      {"Zm9=", false, ""},
      {"Zm9v\n", false, ""},  // line break
      {"Zm 9v", false, ""},
      {"Zm9v-_==", false, ""},  // the URL alphabet
      {"Zm9v\x80\x80==", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string bytes = "left over";
    EXPECT_EQ(Base64DecodeStrict(c.text, &bytes), c.ok);
    EXPECT_EQ(bytes, c.bytes);
  }
}

// Every length and every byte value: the strict decoder gives back what the encoder took, and
// the lenient one agrees on the encoder's texts.
TEST(Base64DecodeStrictTest, RoundTripsTheEncoder) {
  std::mt19937 random(11);
  for (size_t length = 0; length < 300; ++length) {
    std::string bytes(length, '\0');
    for (char& b : bytes)
      b = static_cast<char>(random());
    SCOPED_TRACE(length);
    std::string text = Encode(bytes);
    std::string strict;
    ASSERT_TRUE(Base64DecodeStrict(text, &strict));
    EXPECT_EQ(strict, bytes);
    std::string lenient;
    EXPECT_EQ(Base64Decode(text, lenient), bytes);
  }
}

}  // namespace
}  // namespace Sarvon
