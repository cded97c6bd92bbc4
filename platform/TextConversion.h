// Conversions between 8-bit texts and wide texts (MultiByteToWideChar/WideCharToMultiByte on
// Windows). Wide texts are std::wstring holding one code point per element; the 8-bit code page
// (the ANSI code page on Windows) is UTF-8 on this platform. As on Windows, invalid input never
// fails a conversion: each bad sequence becomes U+FFFD.
#pragma once

#include <string>

namespace platform {

constexpr wchar_t kReplacementCharacter = 0xFFFD;

// UTF-8 to wide text. Each maximal ill-formed subsequence (a stray continuation byte, a cut
// sequence, an overlong form, an encoded surrogate, a value above U+10FFFF) gives one U+FFFD.
std::wstring Utf8ToWide(const std::string& text);

// Wide text to UTF-8. A high and a low surrogate in a row (text that came as UTF-16) give their
// one code point; a lone surrogate or a value above U+10FFFF gives U+FFFD.
std::string WideToUtf8(const std::wstring& text);

// The same between wide text and the 8-bit code page (UTF-8 here).
std::wstring AnsiToWide(const std::string& text);
std::string WideToAnsi(const std::wstring& text);

}  // namespace platform
