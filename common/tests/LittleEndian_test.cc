/*
 * Checks the little-endian store and load helpers against a table of 64-bit values and their
 * expected byte order. Each value is stored at an unaligned offset and read back in 16- and 32-bit
 * pieces. It is then stored again through the narrower writers, whose bytes must be the low end of
 * the same sequence.
 */
#include "common/LittleEndian.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace common {
namespace {

// The top bit of every byte set catches a sign-extended or int-promoted shift.
TEST(LittleEndianTest, FieldsKeepTheirBytesInOrderAtAnyOffset) {
  struct Case {
    uint64_t value;
    std::vector<uint8_t> bytes;  // the eight bytes after StoreLe64
  };
  const Case cases[] = {
      {0, {0, 0, 0, 0, 0, 0, 0, 0}},
      {0x0807060504030201ull, {1, 2, 3, 4, 5, 6, 7, 8}},
      {0x80FF7F80FF8081FFull, {0xFF, 0x81, 0x80, 0xFF, 0x80, 0x7F, 0xFF, 0x80}},
      {~0ull, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    uint8_t buffer[11] = {};
    StoreLe64(buffer + 3, c.value);  // unaligned
    EXPECT_EQ(std::vector<uint8_t>(buffer + 3, buffer + 11), c.bytes) << std::hex << c.value;
    EXPECT_EQ(LoadLe16(buffer + 3), static_cast<uint16_t>(c.value)) << std::hex << c.value;
    EXPECT_EQ(LoadLe32(buffer + 3), static_cast<uint32_t>(c.value)) << std::hex << c.value;
    // Offset 7 is four bytes into the stored value, so the load there gives its high half: for
    // 0x0807060504030201 the bytes 5, 6, 7, 8 read as 0x08070605.
    EXPECT_EQ(LoadLe32(buffer + 7), static_cast<uint32_t>(c.value >> 32)) << std::hex << c.value;

    uint8_t narrow[6] = {};
    StoreLe16(narrow, static_cast<uint16_t>(c.value));
    StoreLe32(narrow + 2, static_cast<uint32_t>(c.value));
    EXPECT_EQ(std::vector<uint8_t>(narrow, narrow + 2),
              std::vector<uint8_t>(c.bytes.begin(), c.bytes.begin() + 2));
    EXPECT_EQ(std::vector<uint8_t>(narrow + 2, narrow + 6),
              std::vector<uint8_t>(c.bytes.begin(), c.bytes.begin() + 4));
  }
}

}  // namespace
}  // namespace common
