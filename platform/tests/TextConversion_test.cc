/*
 * Checks conversions between UTF-8 and wide strings, where every invalid or cut sequence becomes
 * the replacement character. Also checks that the ANSI conversions behave exactly as the UTF-8
 * ones. A wide character here holds a whole code point, so characters above U+FFFF are single
 * elements.
 */
#include "platform/TextConversion.h"

#include <string>

#include <gtest/gtest.h>

namespace platform {
namespace {

constexpr wchar_t R = kReplacementCharacter;

TEST(TextConversion, Utf8ToWide) {
  struct Case {
    const char* what;
    std::string in;
    std::wstring out;
  };
  // Bytes that can never begin or continue a valid sequence give one R each, as do the bytes of
  // overlong forms, encoded surrogates and values above U+10FFFF. A sequence that is only cut
  // short gives a single R for its whole prefix, and the byte that cut it starts afresh.
  const Case cases[] = {
      {"empty", "", L""},
      {"ascii", "Server.ini", L"Server.ini"},
      {"embedded NUL kept", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
      {"two-byte", "\xC3\xA9", L"\u00E9"},
      {"three-byte", "\xE6\xB5\x8B\xE8\xAF\x95", L"\u6D4B\u8BD5"},
      {"four-byte", "\xF0\x9F\x8E\xAE", std::wstring(1, static_cast<wchar_t>(0x1F3AE))},
      {"largest", "\xF4\x8F\xBF\xBF", std::wstring(1, static_cast<wchar_t>(0x10FFFF))},
      {"stray continuation", "a\x80z", {L'a', R, L'z'}},
      {"invalid lead bytes", "\xC0\xC1\xF5\xFF", {R, R, R, R}},
      {"overlong two-byte", "\xC0\xAF", {R, R}},
      {"overlong three-byte", "\xE0\x80\xAF", {R, R, R}},
      {"encoded surrogate", "\xED\xA0\x80", {R, R, R}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
      {"cut at the end", "ab\xE6\xB5", {L'a', L'b', R}},
      {"cut by ascii",
       "\xE6\xB5"
       "x",
       {R, L'x'}},
      {"cut four-byte then valid", "\xF0\x9F\x8E\xC3\xA9", {R, L'\u00E9'}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Utf8ToWide(c.in), c.out) << c.what;
}

TEST(TextConversion, WideToUtf8) {
  struct Case {
    const char* what;
    std::wstring in;
    std::string out;
  };
  // On the way out, a high surrogate followed by a low one joins into one four-byte sequence. Any
  // other surrogate, any value above U+10FFFF and negative values become the replacement
  // character's three bytes.
  const Case cases[] = {
      {"empty", L"", ""},
      {"ascii", L"retryTimes", "retryTimes"},
      {"bmp", L"\u00E9\u6D4B", "\xC3\xA9\xE6\xB5\x8B"},
      {"astral", std::wstring(1, static_cast<wchar_t>(0x1F3AE)), "\xF0\x9F\x8E\xAE"},
      {"surrogate pair joined",
       {static_cast<wchar_t>(0xD83C), static_cast<wchar_t>(0xDFAE)},
       "\xF0\x9F\x8E\xAE"},
      {"lone high surrogate", {static_cast<wchar_t>(0xD83C), L'x'}, "\xEF\xBF\xBDx"},
      {"lone low surrogate", {static_cast<wchar_t>(0xDFAE)}, "\xEF\xBF\xBD"},
      {"above U+10FFFF", {static_cast<wchar_t>(0x110000)}, "\xEF\xBF\xBD"},
      {"negative", {static_cast<wchar_t>(-1)}, "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WideToUtf8(c.in), c.out) << c.what;
}

TEST(TextConversion, AnsiCodePageIsUtf8AndRoundTrips) {
  const std::string text = "\xE6\xB5\x8B\xE8\xAF\x95 caf\xC3\xA9 \xF0\x9F\x8E\xAE";
  EXPECT_EQ(AnsiToWide(text), Utf8ToWide(text));
  EXPECT_EQ(WideToAnsi(AnsiToWide(text)), text);
  // Bad input comes back as the replacement character, never as the original bytes.
  EXPECT_EQ(WideToAnsi(AnsiToWide("x\xFFy")), "x\xEF\xBF\xBDy");
}

}  // namespace
}  // namespace platform
