// RTP senders and their parameters, in libwebrtc's shape. webrtcbin has no sender bitrate or
// frame-rate limits: SetParameters keeps the values (GetParameters returns them) but the send
// path applies none of them; the video bitrate is the video module's (VideoProcessor::SetBitrate).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rtc/MediaStream.h"
#include "rtc/RtcError.h"
#include "rtc/ScopedRefptr.h"

namespace webrtc {

struct RtpEncodingParameters {
  std::optional<uint32_t> ssrc;
  bool active = true;
  std::optional<int> max_bitrate_bps;
  std::optional<int> min_bitrate_bps;
  std::optional<double> max_framerate;
  std::optional<double> scale_resolution_down_by;
  std::string rid;
};

struct RtpParameters {
  std::string transaction_id;
  std::string mid;
  std::vector<RtpEncodingParameters> encodings;
};

class RtpSenderInterface : public rtc::RefCountInterface {
 public:
  virtual cricket::MediaType media_type() const = 0;
  virtual std::string id() const = 0;
  virtual std::vector<std::string> stream_ids() const = 0;
  virtual rtc::scoped_refptr<MediaStreamTrackInterface> track() const = 0;
  virtual RtpParameters GetParameters() const = 0;
  virtual RTCError SetParameters(const RtpParameters& parameters) = 0;
};

}  // namespace webrtc
