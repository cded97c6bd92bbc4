/*
 * Converts between UTF-8 and wide text one code point at a time. DecodeOne reads one UTF-8
 * sequence per call and Utf8ToWide stores each result as one element. WideToUtf8 joins surrogate
 * pairs, replaces values that are not scalar values and hands each to AppendUtf8. The ANSI
 * functions forward to the UTF-8 ones.
 */
#include "platform/TextConversion.h"

#include <cstdint>

namespace platform {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;

bool InRange(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// Decodes one sequence at text[at]; returns the code point (U+FFFD for a bad sequence) and
// advances `at` past the bytes that belong to it (the maximal subpart for a bad one).
uint32_t DecodeOne(const std::string& text, size_t& at) {
  const unsigned char lead = static_cast<unsigned char>(text[at++]);
  if (lead < 0x80)
    return lead;
  size_t needed;
  // Only the second byte's range depends on the lead. Narrowing it rejects overlong forms,
  // surrogates and values above U+10FFFF without checking the decoded value.
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  uint32_t value;
  if (InRange(lead, 0xC2, 0xDF)) {
    needed = 1;
    value = lead & 0x1F;
  } else if (InRange(lead, 0xE0, 0xEF)) {
    needed = 2;
    value = lead & 0x0F;
    if (lead == 0xE0)
      low = 0xA0;  // no overlong forms
    if (lead == 0xED)
      high = 0x9F;  // no surrogates
  } else if (InRange(lead, 0xF0, 0xF4)) {
    needed = 3;
    value = lead & 0x07;
    if (lead == 0xF0)
      low = 0x90;  // no overlong forms
    if (lead == 0xF4)
      high = 0x8F;  // nothing above U+10FFFF
  } else {
    // Leads 0x80 to 0xC1 and 0xF5 to 0xFF start no valid sequence; each gives one U+FFFD for the
    // one byte consumed.
    return kReplacement;
  }
  // Example: E2 82 AC gives 0x02, then 0x82, then 0x20AC.
  for (size_t i = 0; i < needed; ++i) {
    if (at >= text.size())
      return kReplacement;
    const unsigned char next = static_cast<unsigned char>(text[at]);
    // A bad byte is not consumed, so it starts the next sequence: E2 41 gives U+FFFD and then 'A'.
    if (i == 0 ? !InRange(next, low, high) : !InRange(next, 0x80, 0xBF))
      return kReplacement;
    value = (value << 6) | (next & 0x3F);
    ++at;
  }
  return value;
}

void AppendUtf8(std::string& out, uint32_t value) {
  if (value < 0x80) {
    out += static_cast<char>(value);
  } else if (value < 0x800) {
    out += static_cast<char>(0xC0 | (value >> 6));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else if (value < 0x10000) {
    out += static_cast<char>(0xE0 | (value >> 12));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else {
    // Reached only for values up to 0x10FFFF, since WideToUtf8 replaces larger ones, so four bytes
    // suffice.
    out += static_cast<char>(0xF0 | (value >> 18));
    out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  }
}

bool IsHighSurrogate(uint32_t value) {
  return value >= 0xD800 && value <= 0xDBFF;
}
bool IsLowSurrogate(uint32_t value) {
  return value >= 0xDC00 && value <= 0xDFFF;
}

}  // namespace

std::wstring Utf8ToWide(const std::string& text) {
  std::wstring out;
  // Each code point takes at least one byte, so the output never needs more elements than the
  // input has bytes.
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size())
    out += static_cast<wchar_t>(DecodeOne(text, at));
  return out;
}

std::string WideToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t value = static_cast<uint32_t>(text[i]);
    if (IsHighSurrogate(value) && i + 1 < text.size() &&
        IsLowSurrogate(static_cast<uint32_t>(text[i + 1]))) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and i then skips the
      // low half.
      value = 0x10000 + ((value - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
      ++i;
    } else if (IsHighSurrogate(value) || IsLowSurrogate(value) || value > 0x10FFFF) {
      value = kReplacement;
    }
    AppendUtf8(out, value);
  }
  return out;
}

std::wstring AnsiToWide(const std::string& text) {
  return Utf8ToWide(text);
}

std::string WideToAnsi(const std::wstring& text) {
  return WideToUtf8(text);
}

}  // namespace platform
