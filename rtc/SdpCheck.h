// Our own checks of SDP and ICE candidate texts from the peer. GStreamer's SDP parser accepts
// arbitrary text and webrtcbin drops a malformed candidate silently, so every text from outside
// passes these checks before GStreamer sees it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace rtc {

class SdpCheck {
 public:
  static constexpr size_t kMaxSdpSize = 256 * 1024;
  static constexpr size_t kMaxCandidateSize = 1024;

  // True when the text is a session description a WebRTC peer can answer or offer with:
  // "v=0" first, origin, session name and timing before the first media section, well-formed
  // media lines, ICE credentials and a DTLS fingerprint for every media section, and well-formed
  // candidate lines. On false, *error names the first fault (with its line number).
  static bool CheckSessionDescription(const std::string& sdp, std::string* error);

  // True when the text is one ICE candidate attribute ("candidate:" or "a=candidate:" form).
  // *normalized gets the "candidate:..." form without "a=" or line ends. On false, *error says why.
  static bool CheckCandidate(const std::string& text, std::string* normalized, std::string* error);

  // The a=mid values of the media sections, in order (empty string for a section without one).
  static std::vector<std::string> MediaIds(const std::string& sdp);

  // True when a video section of the description has a port other than 0: an answer refuses a
  // section by giving it port 0.
  static bool AcceptsVideo(const std::string& sdp);

  // True for a dotted IPv4 address, an IPv6 address, or a host name (labels of letters, digits and
  // '-', such as an mDNS "uuid.local" name).
  static bool IsAddressOrHostName(const std::string& text);

  // True when a candidate that CheckCandidate takes gives a host name where its address goes:
  // browsers hide their local address behind a fresh mDNS name ("<uuid>.local").
  static bool NamesHost(const std::string& candidate);

  // The description without its candidate lines that name a host (NamesHost); every other line
  // stays as it is. *dropped gets how many lines were taken out.
  static std::string WithoutHostNameCandidates(const std::string& sdp, size_t* dropped);
};

}  // namespace rtc
