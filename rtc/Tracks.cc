/*
 * LocalRtpSender starts with one encoding carrying the given SSRC and keeps whatever parameters it
 * is later given, under lock_. Each accepted SetParameters raises a counter that GetParameters
 * reports as the transaction id.
 */
#include "rtc/Tracks.h"

namespace rtc {

LocalRtpSender::LocalRtpSender(scoped_refptr<webrtc::MediaStreamTrackInterface> track,
                               std::vector<std::string> streamIds,
                               uint32_t ssrc)
    : track_(std::move(track)), streamIds_(std::move(streamIds)) {
  webrtc::RtpEncodingParameters encoding;
  encoding.ssrc = ssrc;
  parameters_.encodings.push_back(encoding);
}

cricket::MediaType LocalRtpSender::media_type() const {
  // Any kind other than video counts as audio.
  return track_->kind() == webrtc::MediaStreamTrackInterface::kVideoKind
             ? cricket::MEDIA_TYPE_VIDEO
             : cricket::MEDIA_TYPE_AUDIO;
}

webrtc::RtpParameters LocalRtpSender::GetParameters() const {
  platform::MutexLock hold(&lock_);
  webrtc::RtpParameters copy = parameters_;
  // The decimal count of accepted sets, "0" before the first.
  copy.transaction_id = std::to_string(transaction_);
  return copy;
}

webrtc::RTCError LocalRtpSender::SetParameters(const webrtc::RtpParameters& parameters) {
  platform::MutexLock hold(&lock_);
  // The count must equal the current one, which starts at one, so encodings[0] below exists.
  if (parameters.encodings.size() != parameters_.encodings.size()) {
    return webrtc::RTCError(webrtc::RTCErrorType::INVALID_MODIFICATION,
                            "Attempted to set RtpParameters with different encoding count");
  }
  for (const auto& e : parameters.encodings) {
    // Compared only when both are set; e.g. min 500000 with max 300000 is refused.
    if (e.max_bitrate_bps && e.min_bitrate_bps && *e.min_bitrate_bps > *e.max_bitrate_bps) {
      return webrtc::RTCError(
          webrtc::RTCErrorType::INVALID_RANGE,
          "Attempted to set RtpParameters min bitrate larger than max bitrate.");
    }
  }
  const std::optional<uint32_t> ssrc = parameters_.encodings[0].ssrc;
  parameters_ = parameters;
  parameters_.encodings[0].ssrc = ssrc;  // read-only, as in libwebrtc
  ++transaction_;
  return webrtc::RTCError::OK();
}

}  // namespace rtc
