// ICE candidates, in libwebrtc's shape. A candidate from outside is checked by SdpCheck when it
// is made; ToString gives its "candidate:..." text.
#pragma once

#include <memory>
#include <string>

#include "rtc/SessionDescription.h"

namespace webrtc {

class IceCandidateInterface {
 public:
  virtual ~IceCandidateInterface() = default;
  virtual std::string sdp_mid() const = 0;
  virtual int sdp_mline_index() const = 0;
  // The server the candidate was gathered from; empty here.
  virtual std::string server_url() const { return std::string(); }
  virtual bool ToString(std::string* out) const = 0;
};

class JsepIceCandidate : public IceCandidateInterface {
 public:
  JsepIceCandidate(std::string sdpMid, int sdpMLineIndex, std::string candidate)
      : mid_(std::move(sdpMid)), mline_(sdpMLineIndex), candidate_(std::move(candidate)) {}
  std::string sdp_mid() const override { return mid_; }
  int sdp_mline_index() const override { return mline_; }
  bool ToString(std::string* out) const override {
    if (!out)
      return false;
    *out = candidate_;
    return true;
  }
  const std::string& candidate() const { return candidate_; }

 private:
  std::string mid_;
  int mline_;
  std::string candidate_;
};

// Null (and *error filled) when the text is no sound candidate or the m-line index is negative.
// The caller owns the result.
IceCandidateInterface* CreateIceCandidate(const std::string& sdpMid,
                                          int sdpMLineIndex,
                                          const std::string& sdp,
                                          SdpParseError* error);
std::unique_ptr<IceCandidateInterface> CreateIceCandidate(const std::string& sdpMid,
                                                          int sdpMLineIndex,
                                                          const std::string& sdp);

}  // namespace webrtc
