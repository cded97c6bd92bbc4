/*
 * Tests the utility helpers one at a time: splitting text at a separator, the unpadded local-time
 * text, the millisecond timer, conversions between UTF-8, wide and ANSI text, the program's
 * folder, and the search for a running process by image name. Each test stands alone.
 */
#include "common/Utility.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace Sarvon {
namespace {

TEST(SplitStringTest, Table) {
  struct Case {
    std::string text, separator;
    std::vector<std::string> pieces;
  };
  // A trailing separator adds no empty piece. An empty text or an empty separator gives no pieces.
  // A separator that only partly matches, as "<" against "<>", leaves the text whole.
  const std::vector<Case> cases = {
      {"a;b;;c;", ";", {"a", "b", "", "c"}},
      {"", ";", {}},
      {"abc", "", {}},
      {"abc", ";", {"abc"}},
      {";", ";", {""}},
      {";;", ";", {"", ""}},
      {";a", ";", {"", "a"}},
      {"turn:a:3478;turn:b:3478", ";", {"turn:a:3478", "turn:b:3478"}},
      {"a<>b<><>c", "<>", {"a", "b", "", "c"}},
      {"a<b", "<>", {"a<b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitString(c.text, c.separator), c.pieces)
        << "'" << c.text << "' at '" << c.separator << "'";
  }
}

TEST(NowStringTest, IsTheLocalTimeWithoutZeroPadding) {
  std::string now = NowString();
  EXPECT_TRUE(std::regex_match(
      now, std::regex(R"(\d{4}-[1-9]\d?-[1-9]\d? (0|[1-9]\d?):(0|[1-9]\d?):(0|[1-9]\d?))")))
      << now;
}

// The result is in milliseconds of the same clock the steady clock reads: spin (no sleep) for a
// few milliseconds and compare.
TEST(TimerTest, ElapsedCountsMilliseconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  int64_t stamp = 0;
  StartTimer(&stamp);
  while (Clock::now() - start < std::chrono::milliseconds(20)) {
  }
  const double elapsed = ElapsedMs(stamp);
  const double bound = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // The spin lasts at least 20 ms from start, and StartTimer ran after start, so 19 leaves a
  // millisecond of slack. The upper bound is the steady-clock time measured after ElapsedMs, plus
  // one.
  EXPECT_GE(elapsed, 19.0);
  EXPECT_LE(elapsed, bound + 1.0);
  EXPECT_GE(ElapsedMs(stamp), elapsed);
}

}  // namespace
}  // namespace Sarvon

namespace Sarvon {
namespace {

TEST(TextConversionTest, RoundTripsAndStopsAtNul) {
  const std::string utf8 = "Tolvane \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x8e\xae";
  std::wstring wide = Utf8ToWide(utf8);
  EXPECT_EQ(wide, L"Tolvane \u4e2d\u6587 \U0001F3AE");
  EXPECT_EQ(WideToAnsi(wide), utf8);
  EXPECT_EQ(AnsiToWide(utf8), wide);
  // An embedded NUL ends the conversion: the five-character input gives only "ab".
  EXPECT_EQ(Utf8ToWide(std::string("ab\0cd", 5)), L"ab");
  EXPECT_EQ(WideToAnsi(std::wstring(L"ab\0cd", 5)), "ab");
  EXPECT_EQ(Utf8ToWide(""), L"");
  EXPECT_EQ(Utf8ToWide("a\xff"
                       "b"),
            L"a\xfffd"
            "b");  // the platform's replacement character
}

TEST(ModuleDirTest, IsTheFolderOfThisProgram) {
  std::string dir = GetModuleDirA();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_EQ(dir, WideToAnsi(GetModuleDirW()));
  // The folder must end in "/tests/", the seven characters before its end.
  EXPECT_EQ(dir.find("/tests/"), dir.size() - 7);  // the test programs' folder of the build
}

}  // namespace
}  // namespace Sarvon

namespace Sarvon {
namespace {

TEST(FindProcessTest, ExactImageNameOnly) {
  // This test program is a running process.
  std::string self = GetModuleDirA();
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  ASSERT_GT(n, 0);
  // The image name is this executable's path with the program's folder cut off the front.
  std::string name = std::string(path, static_cast<size_t>(n)).substr(self.size());
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(FindProcess(Utf8ToWide(name)), 0) << name;
  std::string upper = name;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The case check needs a name whose upper-case form differs; otherwise it proves nothing.
  ASSERT_NE(upper, name);
  EXPECT_EQ(FindProcess(Utf8ToWide(upper)), 1);  // letter case counts
  EXPECT_EQ(FindProcess(L"no-such-program.exe"), 1);
}

}  // namespace
}  // namespace Sarvon
