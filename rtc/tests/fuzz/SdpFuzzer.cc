// Feeds arbitrary bytes to the checks of texts that come from the peer or the configuration.
#include <cstddef>
#include <cstdint>
#include <string>

#include "rtc/SdpCheck.h"
#include "rtc/SessionDescription.h"
#include "rtc/gst/IceServerUrl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error, normalized;
  rtc::SdpCheck::CheckSessionDescription(text, &error);
  rtc::SdpCheck::CheckCandidate(text, &normalized, &error);
  rtc::SdpCheck::MediaIds(text);
  rtc::SdpCheck::NamesHost(text);
  size_t dropped = 0;
  const std::string kept = rtc::SdpCheck::WithoutHostNameCandidates(text, &dropped);
  if (kept.size() > text.size())
    __builtin_trap();  // lines are only ever taken out
  rtc::gst::IceServerUrl url;
  if (rtc::gst::IceServerUrl::Parse(text, &url, &error)) {
    url.ForWebrtcbin(text, text);
    url.Redacted();
  }
  webrtc::CreateSessionDescription(webrtc::SdpType::kAnswer, text);
  return 0;
}
