/*
 * Builds a candidate only after SdpCheck accepts the text, and stores SdpCheck's normalized form
 * rather than the caller's text. The unique_ptr overload wraps the raw one and passes no error, so
 * the reason is lost.
 */
#include "rtc/IceCandidate.h"

#include "rtc/SdpCheck.h"

namespace webrtc {

IceCandidateInterface* CreateIceCandidate(const std::string& sdpMid,
                                          int sdpMLineIndex,
                                          const std::string& sdp,
                                          SdpParseError* error) {
  std::string normalized;
  std::string why;
  // Rejected here only when both are missing: a negative index with a mid, or an empty mid with an
  // index of 0 or more, goes on to the check.
  if (sdpMLineIndex < 0 && sdpMid.empty()) {
    why = "neither m-line index nor mid";
  } else if (rtc::SdpCheck::CheckCandidate(sdp, &normalized, &why)) {
    return new JsepIceCandidate(sdpMid, sdpMLineIndex, normalized);
  }
  if (error) {
    // Only the first 64 characters are kept, so a long rejected line stays short in the error.
    error->line = sdp.substr(0, 64);
    error->description = why;
  }
  return nullptr;
}

std::unique_ptr<IceCandidateInterface> CreateIceCandidate(const std::string& sdpMid,
                                                          int sdpMLineIndex,
                                                          const std::string& sdp) {
  return std::unique_ptr<IceCandidateInterface>(
      CreateIceCandidate(sdpMid, sdpMLineIndex, sdp, nullptr));
}

}  // namespace webrtc
