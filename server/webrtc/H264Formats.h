// The H.264 formats the server's codec factories announce, and the format match they filter
// requests with. Only packetization mode 1 is offered: the module's access units are sent as
// non-interleaved fragments, which mode 0 (one NAL unit per packet) cannot carry.
#pragma once

#include <string>
#include <vector>

#include "rtc/VideoCodec.h"

namespace Sarvon {

// "H264" with "profile-level-id" of profile and level, "level-asymmetry-allowed" "1" and
// "packetization-mode" mode. Stops the process on a combination without a profile-level-id text.
webrtc::SdpVideoFormat CreateH264Format(webrtc::H264Profile profile,
                                        webrtc::H264Level level,
                                        const std::string& packetizationMode);

// Baseline 3.1 (42001f) and Constrained Baseline 3.1 (42e01f), both packetization mode 1.
std::vector<webrtc::SdpVideoFormat> SupportedH264Formats();

// True when format is the same codec as an entry of formats (name, and for H.264 the profile
// and packetization mode).
bool IsFormatSupported(const std::vector<webrtc::SdpVideoFormat>& formats,
                       const webrtc::SdpVideoFormat& format);

}  // namespace Sarvon
