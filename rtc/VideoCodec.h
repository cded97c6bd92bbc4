// Video formats and codec settings, in libwebrtc's shape, with the H.264 profile-level-id helpers
// (RFC 6184).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace webrtc {

enum VideoCodecType {
  kVideoCodecGeneric = 0,
  kVideoCodecVP8,
  kVideoCodecVP9,
  kVideoCodecAV1,
  kVideoCodecH264,
  kVideoCodecMultiplex,
};

enum class VideoCodecMode { kRealtimeVideo, kScreensharing };

struct SdpVideoFormat {
  using Parameters = std::map<std::string, std::string>;

  explicit SdpVideoFormat(const std::string& name) : name(name) {}
  SdpVideoFormat(const std::string& name, const Parameters& parameters)
      : name(name), parameters(parameters) {}

  // Same codec name (case-insensitive) and, for H.264, the same profile and packetization mode.
  bool IsSameCodec(const SdpVideoFormat& other) const;
  std::string ToString() const;

  friend bool operator==(const SdpVideoFormat& a, const SdpVideoFormat& b) {
    return a.name == b.name && a.parameters == b.parameters;
  }
  friend bool operator!=(const SdpVideoFormat& a, const SdpVideoFormat& b) { return !(a == b); }

  std::string name;
  Parameters parameters;
};

enum class H264Profile {
  kProfileConstrainedBaseline,
  kProfileBaseline,
  kProfileMain,
  kProfileConstrainedHigh,
  kProfileHigh,
  kProfilePredictiveHigh444,
};

enum class H264Level {
  kLevel1_b = 0,
  kLevel1 = 10,
  kLevel1_1 = 11,
  kLevel1_2 = 12,
  kLevel1_3 = 13,
  kLevel2 = 20,
  kLevel2_1 = 21,
  kLevel2_2 = 22,
  kLevel3 = 30,
  kLevel3_1 = 31,
  kLevel3_2 = 32,
  kLevel4 = 40,
  kLevel4_1 = 41,
  kLevel4_2 = 42,
  kLevel5 = 50,
  kLevel5_1 = 51,
  kLevel5_2 = 52,
};

struct H264ProfileLevelId {
  constexpr H264ProfileLevelId(H264Profile profile, H264Level level)
      : profile(profile), level(level) {}
  H264Profile profile;
  H264Level level;
};

// "42e01f" for Constrained Baseline 3.1; no value for a combination that has no text.
std::optional<std::string> H264ProfileLevelIdToString(const H264ProfileLevelId& id);
// Parses a six-digit hexadecimal profile-level-id; no value when it names no known profile.
std::optional<H264ProfileLevelId> ParseH264ProfileLevelId(const char* text);
// The profile-level-id of H.264 format parameters (42e01f, Constrained Baseline 3.1, when absent).
std::optional<H264ProfileLevelId> ParseSdpForH264ProfileLevelId(
    const SdpVideoFormat::Parameters& params);

// Codec settings handed to an encoder's InitEncode.
class VideoCodec {
 public:
  VideoCodecType codecType = kVideoCodecGeneric;
  uint16_t width = 0;
  uint16_t height = 0;
  unsigned int startBitrate = 0;  // kbit/s
  unsigned int maxBitrate = 0;
  unsigned int minBitrate = 0;
  uint32_t maxFramerate = 0;
  unsigned int qpMax = 0;
  VideoCodecMode mode = VideoCodecMode::kRealtimeVideo;
  uint8_t numberOfSimulcastStreams = 0;
};

}  // namespace webrtc

namespace cricket {

struct VideoCodec {
  explicit VideoCodec(const webrtc::SdpVideoFormat& format)
      : id(0), name(format.name), params(format.parameters) {}
  VideoCodec(int id, const std::string& name) : id(id), name(name) {}
  webrtc::SdpVideoFormat ToSdpVideoFormat() const { return webrtc::SdpVideoFormat(name, params); }

  int id;
  std::string name;
  std::map<std::string, std::string> params;
};

}  // namespace cricket
