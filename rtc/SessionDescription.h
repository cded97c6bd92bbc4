// Session descriptions (offer and answer), in libwebrtc's shape. Texts from outside are checked
// by SdpCheck when the description is made, so a description object always holds a sound text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace webrtc {

enum class SdpType { kOffer, kPrAnswer, kAnswer, kRollback };

const char* SdpTypeToString(SdpType type);
// "offer", "pranswer", "answer", "rollback"; anything else gives no value.
std::optional<SdpType> SdpTypeFromString(const std::string& type);

struct SdpParseError {
  std::string line;         // the offending line, where known
  std::string description;  // what is wrong
};

class SessionDescriptionInterface {
 public:
  static const char kOffer[];
  static const char kPrAnswer[];
  static const char kAnswer[];
  static const char kRollback[];

  virtual ~SessionDescriptionInterface() = default;
  virtual SdpType GetType() const = 0;
  virtual std::string type() const { return SdpTypeToString(GetType()); }
  virtual bool ToString(std::string* out) const = 0;
  // Number of media sections (m= lines).
  virtual size_t number_of_mediasections() const = 0;
};

// The layer's description: the checked text and its media ids.
class JsepSessionDescription : public SessionDescriptionInterface {
 public:
  JsepSessionDescription(SdpType type, std::string sdp);
  SdpType GetType() const override { return type_; }
  bool ToString(std::string* out) const override;
  size_t number_of_mediasections() const override { return mids_.size(); }
  const std::vector<std::string>& mids() const { return mids_; }
  const std::string& sdp() const { return sdp_; }

 private:
  SdpType type_;
  std::string sdp_;
  std::vector<std::string> mids_;
};

// Null (and *error filled) when the text fails the checks.
std::unique_ptr<SessionDescriptionInterface>
CreateSessionDescription(SdpType type, const std::string& sdp, SdpParseError* error = nullptr);
// The older form: type as text; the caller owns the result.
SessionDescriptionInterface* CreateSessionDescription(const std::string& type,
                                                      const std::string& sdp,
                                                      SdpParseError* error);

}  // namespace webrtc
