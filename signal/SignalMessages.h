// The JSON texts that the library sends to the agent: JsonCpp's default writer output (tabs, one
// member per line, members in the byte order of their keys).
#pragma once

#include <cstddef>
#include <string>

namespace Json {
class Value;
}

namespace Sarvon {

class SignalMessages {
 public:
  static std::string Write(const Json::Value& message);
  // The length of a value's compact JSON text.
  static size_t WrittenSize(const Json::Value& value);

  static std::string Create();
  static std::string IceConnect();
  static std::string IceClose();
  static std::string Sdp(const std::string& from,
                         const std::string& to,
                         const std::string& sdp,
                         const std::string& type);
  static std::string Candidate(const std::string& from,
                               const std::string& to,
                               const std::string& candidate,
                               int sdpMLineIndex,
                               const std::string& sdpMid);
  static std::string SubmitSk(const std::string& key);
  // "resoList" holds one {"width","height"} per mode; it is left out when count is 0 or less.
  static std::string NegotiatedResolution(const std::string& from,
                                          const std::string& to,
                                          const int* widths,
                                          const int* heights,
                                          int count);
  // Carries the request's "reason" (any JSON type) when it has one, "from"/"to" when not empty.
  static std::string PcDisconnect(const Json::Value& request,
                                  const std::string& from,
                                  const std::string& to);
};

}  // namespace Sarvon
