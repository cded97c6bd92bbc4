/*
 * Builds the H.264 SDP formats the codec factories announce and matches requested formats against
 * them: SupportedH264Formats composes two CreateH264Format results, and IsFormatSupported checks
 * any such list.
 */
#include "server/webrtc/H264Formats.h"

#include <optional>

#include "rtc/Logging.h"

namespace Sarvon {

webrtc::SdpVideoFormat CreateH264Format(webrtc::H264Profile profile,
                                        webrtc::H264Level level,
                                        const std::string& packetizationMode) {
  const std::optional<std::string> profileString =
      webrtc::H264ProfileLevelIdToString(webrtc::H264ProfileLevelId(profile, level));
  RTC_CHECK(profileString) << "profile_string";
  // Setting level-asymmetry-allowed to 1 lets each side use its own level while they share the
  // profile.
  return webrtc::SdpVideoFormat("H264", {{"profile-level-id", *profileString},
                                         {"level-asymmetry-allowed", "1"},
                                         {"packetization-mode", packetizationMode}});
}

std::vector<webrtc::SdpVideoFormat> SupportedH264Formats() {
  return {
      CreateH264Format(webrtc::H264Profile::kProfileBaseline, webrtc::H264Level::kLevel3_1, "1"),
      CreateH264Format(webrtc::H264Profile::kProfileConstrainedBaseline,
                       webrtc::H264Level::kLevel3_1, "1")};
}

bool IsFormatSupported(const std::vector<webrtc::SdpVideoFormat>& formats,
                       const webrtc::SdpVideoFormat& format) {
  // The first matching entry returns true; an empty list gives false.
  for (const webrtc::SdpVideoFormat& supported : formats) {
    if (format.IsSameCodec(supported))
      return true;
  }
  return false;
}

}  // namespace Sarvon
