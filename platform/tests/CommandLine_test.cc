/*
 * Checks SplitCommandLine against fixed Windows-rule cases, QuoteArgument against fixed quotings,
 * and then that splitting a line built from quoted random arguments returns those arguments.
 */
#include "platform/CommandLine.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace platform {
namespace {

TEST(CommandLine, SplitsByTheWindowsRules) {
  struct Case {
    const char* line;
    std::vector<std::string> arguments;
  };
  // Backslashes before a quote pair up: two give one backslash and open a quote, three give a
  // backslash and a literal quote.
  const Case cases[] = {
      {"", {}},
      {" \t ", {}},
      {"a.exe", {"a.exe"}},
      // The program has no escapes: a backslash before its closing quote stays a backslash.
      {"\"C:\\My Dir\\\" x", {"C:\\My Dir\\", "x"}},
      {"\"C:/A B/u.exe\" /SILENT", {"C:/A B/u.exe", "/SILENT"}},
      {"p  a\tb ", {"p", "a", "b"}},
      {"p \"a b\" c", {"p", "a b", "c"}},
      {"p a\"b c\"d", {"p", "ab cd"}},
      {"p \"\"", {"p", ""}},
      {"p a\\b", {"p", "a\\b"}},
      {"p a\\\\\"b c\"", {"p", "a\\b c"}},
      {"p a\\\"b", {"p", "a\"b"}},
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},
      {"p \"a\"\"b\"", {"p", "a\"b"}},
      {"p \"unterminated b", {"p", "unterminated b"}},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE attaches the input to any failure inside the loop.
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SplitCommandLine(c.line), c.arguments);
  }
}

TEST(CommandLine, QuotesAlwaysAndEscapesOnlyBeforeQuotes) {
  struct Case {
    const char* argument;
    const char* quoted;
  };
  // Every argument is quoted, even an empty one, and backslashes are doubled only where they
  // precede a quote or the closing quote.
  const Case cases[] = {
      {"", "\"\""},
      {"C:/A B/x.exe", "\"C:/A B/x.exe\""},
      {"C:\\My Dir\\", "\"C:\\My Dir\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"a\\b", "\"a\\b\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(QuoteArgument(c.argument), c.quoted);
  }
}

TEST(CommandLine, SplittingGivesBackWhatWasQuoted) {
  // Texts drawn from the characters that matter to the rules, plus UTF-8 bytes.
  const std::string alphabet = "\\\"\" \ta\xC3\xA9/";
  // A fixed seed makes every run draw the same 2000 lines.
  std::mt19937 random(20261214);
  for (int round = 0; round < 2000; ++round) {
    // The program path holds no backslash or quote, so its own no-escape rule cannot change it.
    std::vector<std::string> arguments = {"C:/p.exe"};
    const int count = static_cast<int>(random() % 4) + 1;
    std::string line = QuoteArgument(arguments[0]);
    for (int i = 0; i < count; ++i) {
      std::string text;
      // Lengths run from 0 to 8, so empty arguments are covered.
      const int length = static_cast<int>(random() % 9);
      for (int j = 0; j < length; ++j)
        text += alphabet[random() % alphabet.size()];
      arguments.push_back(text);
      line += " " + QuoteArgument(text);
    }
    // ASSERT stops at the first mismatch and prints the line that caused it.
    ASSERT_EQ(SplitCommandLine(line), arguments) << line;
  }
}

}  // namespace
}  // namespace platform
