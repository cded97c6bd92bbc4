// Small helpers the server's components share: timer, text splitting and conversion, the
// program's folder, the process check and the local-time text (Base64 is common/Base64.h).
// None of them logs; failures give an empty or unchanged result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Sarvon {

// High-resolution timer: StartTimer writes the current performance-counter value; ElapsedMs gives
// the milliseconds since such a stamp.
void StartTimer(int64_t* stamp);
double ElapsedMs(int64_t stamp);

// Cuts text at every occurrence of separator, from the left. Empty pieces between adjacent
// separators are kept; a separator at the very end adds none; an empty text or an empty separator
// gives no pieces.
std::vector<std::string> SplitString(const std::string& text, const std::string& separator);

// Text conversions of the text up to its first NUL. A bad sequence does not fail the conversion:
// it becomes U+FFFD, the platform's default. The ANSI code page is UTF-8 here.
std::wstring Utf8ToWide(const std::string& text);
std::wstring AnsiToWide(const std::string& text);
std::string WideToAnsi(const std::wstring& text);

// The running program's folder with a trailing separator; empty when the path is unavailable,
// so that callers fall back to names relative to the current directory.
std::string GetModuleDirA();
std::wstring GetModuleDirW();

// 0 when a process with exactly this image name (case-sensitive) runs, 1 when none does, -1
// when the process list cannot be read. Pauses 1 ms after each process that does not match.
int FindProcess(const std::wstring& imageName);

// The local time as "%d-%d-%d %d:%d:%d" without zero padding.
std::string NowString();

}  // namespace Sarvon
