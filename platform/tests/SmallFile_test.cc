/*
 * Tests SplitLines, which splits only on newline bytes and makes no empty line after a final
 * newline. Also tests ReadSmallFile with ReplaceFile, which round-trip whole files, while reads of
 * missing paths and of folders fail.
 */
#include "platform/SmallFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

namespace platform {
namespace {

TEST(SmallFileTest, SplitLinesKeepsEveryLineAndNoPhantomOne) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"empty text", "", {}},
      {"one line without a break", "a=1", {"a=1"}},
      {"final break opens no line", "a=1\nb=2\n", {"a=1", "b=2"}},
      {"last line without a break", "a=1\nb=2", {"a=1", "b=2"}},
      {"empty lines between are kept", "a\n\n\nb", {"a", "", "", "b"}},
      {"a lone break is one empty line", "\n", {""}},
      {"carriage returns are the caller's", "a\r\nb\r\n", {"a\r", "b\r"}},
      {"bytes other than the break pass", std::string("x\0y\tz\n", 6), {std::string("x\0y\tz", 5)}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SplitLines(c.text), c.lines) << c.name;
}

TEST(SmallFileTest, ReadsWholeFilesAndFailsOnMissingOnes) {
  testing_support::TempFolder folder("smallfile-");
  ASSERT_TRUE(folder.ok());
  const std::string path = folder.path() + "/state";
  std::string text = "stale";
  // The preset "stale" lets the loop below show that each successful read replaces the whole
  // string, even when the file is empty.
  EXPECT_FALSE(ReadSmallFile(path, &text));

  const std::string big(10000, 'x');  // several reads' worth
  // The empty file shows that a zero-length file still reads successfully.
  for (const std::string& written : {std::string(), std::string("no break"), big}) {
    ASSERT_TRUE(ReplaceFile(path, written));
    text = "stale";
    ASSERT_TRUE(ReadSmallFile(path, &text));
    EXPECT_EQ(text, written);
  }
  EXPECT_FALSE(ReadSmallFile(folder.path(), &text));  // a folder opens but does not read
}

}  // namespace
}  // namespace platform
