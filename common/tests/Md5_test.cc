#include "common/Md5.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Sarvon::MD5;

struct Vector {
  std::string input;
  std::string hex;
};

// The test suite of RFC 1321, appendix A.5.
const std::vector<Vector> kRfcSuite = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5Test, HexOfMatchesRfcSuite) {
  MD5 md5;
  for (const Vector& v : kRfcSuite)
    EXPECT_EQ(md5.HexOf(v.input), v.hex) << "input: " << v.input;
}

// Lengths around the padding and block edges: 55 fits one block with its length, 56 and 63
// need a second padding block, 64 and 65 cross a block.
TEST(Md5Test, PaddingAndBlockEdges) {
  MD5 md5;
  EXPECT_EQ(md5.HexOf(std::string(55, 'a')), "ef1772b6dff9a122358552954ad0df65");
  EXPECT_EQ(md5.HexOf(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
  EXPECT_EQ(md5.HexOf(std::string(63, 'a')), "b06521f39153d618550606be297466d5");
  EXPECT_EQ(md5.HexOf(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
  EXPECT_EQ(md5.HexOf(std::string(65, 'a')), "c743a45e0d2e6a95cb859adae0248435");
  EXPECT_EQ(md5.HexOf(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
}

// Input fed in pieces that straddle block boundaries gives the digest of the whole.
TEST(Md5Test, PiecewiseUpdateAcrossBlocksEqualsWhole) {
  const std::string whole = kRfcSuite.back().input;  // 80 bytes
  for (size_t cut1 : {1u, 30u, 63u, 64u}) {
    for (size_t cut2 : {65u, 70u, 79u}) {
      if (cut2 <= cut1)
        continue;
      MD5 md5;
      md5.UpdateString(whole.substr(0, cut1));
      md5.UpdateString(whole.substr(cut1, cut2 - cut1));
      md5.UpdateString(whole.substr(cut2));
      EXPECT_EQ(md5.ToString(), "57edf4a22be3c955ac49da2e2107b67a") << cut1 << "," << cut2;
    }
  }
}

TEST(Md5Test, RepeatedDigestIsStableAndUpdateContinuesMessage) {
  MD5 md5;
  md5.UpdateString("ab");
  std::string first(reinterpret_cast<const char*>(md5.Digest()), 16);
  std::string second(reinterpret_cast<const char*>(md5.Digest()), 16);
  EXPECT_EQ(first, second);
  EXPECT_EQ(md5.ToString(), "187ef4436122d1cc2f40dc2b92f0eba0");  // MD5("ab")
  md5.UpdateString("c");
  EXPECT_EQ(md5.ToString(), "900150983cd24fb0d6963f7d28e17f72");  // MD5("abc")

  // Also across a block boundary: 60 bytes, digest, then 20 more.
  const std::string whole = kRfcSuite.back().input;
  MD5 longer;
  longer.UpdateString(whole.substr(0, 60));
  longer.Digest();
  longer.UpdateString(whole.substr(60));
  EXPECT_EQ(longer.ToString(), "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(Md5Test, DigestBytesAreLittleEndianStateAndHexIsLowerCase) {
  MD5 md5;
  md5.UpdateString("abc");
  const uint8_t* d = md5.Digest();
  EXPECT_EQ(d[0], 0x90);
  EXPECT_EQ(d[1], 0x01);
  EXPECT_EQ(d[15], 0x72);
  // Binary input with NUL and bytes above 0x7F.
  const uint8_t binary[] = {0x00, 0xFF, 0x80, 0x7F};
  MD5 bin;
  bin.Update(binary, sizeof binary);
  EXPECT_EQ(bin.ToString(), "35913419231430075897c28e5e159b65");
}

TEST(Md5Test, ResetStartsANewMessage) {
  MD5 md5;
  md5.UpdateString("something else");
  md5.Digest();
  md5.Reset();
  md5.UpdateString("abc");
  EXPECT_EQ(md5.ToString(), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
