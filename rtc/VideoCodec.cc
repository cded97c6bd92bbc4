/*
 * Converts between H.264 profile-level-id text and a profile and level pair, and compares and
 * prints SDP video formats. Parsing splits six hex digits into a profile byte, a constraint byte
 * and a level byte, then picks the profile by matching the constraint byte against kPatterns.
 * Formatting goes the other way, from fixed prefixes. IsSameCodec relies on the SDP parser, so
 * H.264 formats are compared on profile and packetization mode as well as name.
 */
#include "rtc/VideoCodec.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace webrtc {
namespace {

// One row of kPatterns: a profile_idc byte, plus the constraint-byte bits that must equal value
// under mask for profile to apply.
struct ProfilePattern {
  uint8_t idc;
  uint8_t mask;   // constraint-set bits that matter
  uint8_t value;  // their values
  H264Profile profile;
};

// RFC 6184 table 5 (profile_idc, constraint flags) as libwebrtc reads it.
constexpr ProfilePattern kPatterns[] = {
    {0x42, 0x4F, 0x40, H264Profile::kProfileConstrainedBaseline},  // x1xx0000
    {0x4D, 0x8F, 0x80, H264Profile::kProfileConstrainedBaseline},  // 1xxx0000
    {0x58, 0xCF, 0xC0, H264Profile::kProfileConstrainedBaseline},  // 11xx0000
    {0x42, 0x4F, 0x00, H264Profile::kProfileBaseline},             // x0xx0000
    {0x58, 0xCF, 0x80, H264Profile::kProfileBaseline},             // 10xx0000
    {0x4D, 0xAF, 0x00, H264Profile::kProfileMain},                 // 0x0x0000
    {0x64, 0xFF, 0x00, H264Profile::kProfileHigh},                 // 00000000
    {0x64, 0xFF, 0x0C, H264Profile::kProfileConstrainedHigh},      // 00001100
    {0xF4, 0xFF, 0x00, H264Profile::kProfilePredictiveHigh444},    // 00000000
};

bool IsH264(const std::string& name) {
  return strcasecmp(name.c_str(), "H264") == 0;
}

// Returns a copy of the value for key, or dflt when the key is absent, so a missing entry compares
// like an explicit default.
std::string Param(const SdpVideoFormat::Parameters& p, const char* key, const char* dflt) {
  auto it = p.find(key);
  return it == p.end() ? dflt : it->second;
}

}  // namespace

std::optional<std::string> H264ProfileLevelIdToString(const H264ProfileLevelId& id) {
  // Level 1b has no level byte of its own, so each of the three profiles that can carry it gets a
  // whole fixed string; any other profile at 1b has no text.
  if (id.level == H264Level::kLevel1_b) {
    switch (id.profile) {
      case H264Profile::kProfileConstrainedBaseline:
        return std::string("42f00b");
      case H264Profile::kProfileBaseline:
        return std::string("42100b");
      case H264Profile::kProfileMain:
        return std::string("4d100b");
      default:
        return std::nullopt;
    }
  }
  const char* prefix = nullptr;
  switch (id.profile) {
    case H264Profile::kProfileConstrainedBaseline:
      prefix = "42e0";
      break;
    case H264Profile::kProfileBaseline:
      prefix = "4200";
      break;
    case H264Profile::kProfileMain:
      prefix = "4d00";
      break;
    case H264Profile::kProfileConstrainedHigh:
      prefix = "640c";
      break;
    case H264Profile::kProfileHigh:
      prefix = "6400";
      break;
    case H264Profile::kProfilePredictiveHigh444:
      prefix = "f400";
      break;
  }
  // The level enum holds the level byte itself, so kLevel3_1 (31) prints as "1f", and Constrained
  // Baseline 3.1 gives "42e0" + "1f" = "42e01f".
  char level[8];
  std::snprintf(level, sizeof(level), "%02x", static_cast<unsigned>(id.level) & 0xFF);
  return std::string(prefix) + level;
}

std::optional<H264ProfileLevelId> ParseH264ProfileLevelId(const char* text) {
  if (!text)
    return std::nullopt;
  // Every character must be a hex digit before the length is checked, so an empty string and
  // "42e01" both yield no value.
  size_t n = 0;
  for (; text[n]; ++n) {
    if (!std::isxdigit(static_cast<unsigned char>(text[n])))
      return std::nullopt;
  }
  if (n != 6)
    return std::nullopt;
  const unsigned long v = std::strtoul(text, nullptr, 16);
  const uint8_t idc = (v >> 16) & 0xFF;
  const uint8_t iop = (v >> 8) & 0xFF;
  const uint8_t levelIdc = v & 0xFF;
  H264Level level;
  switch (levelIdc) {
    // Level byte 11 means 1.1 unless constraint bit 0x10 is set, which makes it 1b; so "42f00b"
    // parses back to Constrained Baseline 1b.
    case 11:
      level = (iop & 0x10) ? H264Level::kLevel1_b : H264Level::kLevel1_1;
      break;
    case 10:
    case 12:
    case 13:
    case 20:
    case 21:
    case 22:
    case 30:
    case 31:
    case 32:
    case 40:
    case 41:
    case 42:
    case 50:
    case 51:
    case 52:
      level = static_cast<H264Level>(levelIdc);
      break;
    default:
      return std::nullopt;
  }
  // The first row whose profile_idc matches and whose masked constraint byte equals its value
  // wins. For example, 0xE0 & 0x4F = 0x40 selects Constrained Baseline for 0x42, while 0x64 with
  // constraint byte 0x04 matches no row.
  for (const auto& p : kPatterns) {
    if (p.idc == idc && (iop & p.mask) == p.value)
      return H264ProfileLevelId(p.profile, level);
  }
  return std::nullopt;
}

std::optional<H264ProfileLevelId> ParseSdpForH264ProfileLevelId(
    const SdpVideoFormat::Parameters& params) {
  auto it = params.find("profile-level-id");
  if (it == params.end())
    return H264ProfileLevelId(H264Profile::kProfileConstrainedBaseline, H264Level::kLevel3_1);
  return ParseH264ProfileLevelId(it->second.c_str());
}

bool SdpVideoFormat::IsSameCodec(const SdpVideoFormat& other) const {
  if (strcasecmp(name.c_str(), other.name.c_str()) != 0)
    return false;
  // Formats other than H.264 match on name alone; their parameters are not looked at.
  if (!IsH264(name))
    return true;
  const auto a = ParseSdpForH264ProfileLevelId(parameters);
  const auto b = ParseSdpForH264ProfileLevelId(other.parameters);
  // A profile-level-id that fails to parse on either side makes the formats differ, even when both
  // strings are identical; levels are ignored.
  if (!a || !b || a->profile != b->profile)
    return false;
  // Packetization modes are compared as text, with an absent one counting as "0", so "1" differs
  // from no entry.
  return Param(parameters, "packetization-mode", "0") ==
         Param(other.parameters, "packetization-mode", "0");
}

// Entries come out in key order, e.g. "Codec name: VP8, parameters: { a=1, b=2 }"; an empty map
// gives "... parameters: { }".
std::string SdpVideoFormat::ToString() const {
  std::string text = "Codec name: " + name + ", parameters: {";
  bool first = true;
  for (const auto& kv : parameters) {
    text += (first ? " " : ", ") + kv.first + "=" + kv.second;
    first = false;
  }
  return text + " }";
}

}  // namespace webrtc
