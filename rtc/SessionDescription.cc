/*
 * Maps SDP type names to the enum and back, and builds description objects only from text that
 * passes SdpCheck::CheckSessionDescription; a rollback is built without the check. The
 * string-typed factory parses the type, then delegates to the enum-typed one and releases
 * ownership to the caller.
 */
#include "rtc/SessionDescription.h"

#include "rtc/SdpCheck.h"

namespace webrtc {

const char SessionDescriptionInterface::kOffer[] = "offer";
const char SessionDescriptionInterface::kPrAnswer[] = "pranswer";
const char SessionDescriptionInterface::kAnswer[] = "answer";
const char SessionDescriptionInterface::kRollback[] = "rollback";

const char* SdpTypeToString(SdpType type) {
  switch (type) {
    case SdpType::kOffer:
      return SessionDescriptionInterface::kOffer;
    case SdpType::kPrAnswer:
      return SessionDescriptionInterface::kPrAnswer;
    case SdpType::kAnswer:
      return SessionDescriptionInterface::kAnswer;
    case SdpType::kRollback:
      return SessionDescriptionInterface::kRollback;
  }
  // Reached only for a value outside the four enumerators; gives an empty name.
  return "";
}

// Matching is exact and case-sensitive, so "Offer" gives no value.
std::optional<SdpType> SdpTypeFromString(const std::string& type) {
  if (type == SessionDescriptionInterface::kOffer)
    return SdpType::kOffer;
  if (type == SessionDescriptionInterface::kPrAnswer)
    return SdpType::kPrAnswer;
  if (type == SessionDescriptionInterface::kAnswer)
    return SdpType::kAnswer;
  if (type == SessionDescriptionInterface::kRollback)
    return SdpType::kRollback;
  return std::nullopt;
}

JsepSessionDescription::JsepSessionDescription(SdpType type, std::string sdp)
    : type_(type), sdp_(std::move(sdp)), mids_(rtc::SdpCheck::MediaIds(sdp_)) {}

bool JsepSessionDescription::ToString(std::string* out) const {
  if (!out)
    return false;
  *out = sdp_;
  return true;
}

std::unique_ptr<SessionDescriptionInterface> CreateSessionDescription(SdpType type,
                                                                      const std::string& sdp,
                                                                      SdpParseError* error) {
  std::string why;
  // The check's message already carries the line number, so error->line is cleared rather than
  // filled.
  if (type != SdpType::kRollback && !rtc::SdpCheck::CheckSessionDescription(sdp, &why)) {
    if (error) {
      error->line.clear();
      error->description = why;
    }
    return nullptr;
  }
  return std::make_unique<JsepSessionDescription>(type, sdp);
}

SessionDescriptionInterface* CreateSessionDescription(const std::string& type,
                                                      const std::string& sdp,
                                                      SdpParseError* error) {
  const std::optional<SdpType> parsed = SdpTypeFromString(type);
  if (!parsed) {
    if (error)
      error->description = "unknown description type";
    return nullptr;
  }
  return CreateSessionDescription(*parsed, sdp, error).release();
}

}  // namespace webrtc
