/*
 * Masks the value of each ICE password line in a copy of the description.
 */
#include "server/core/SdpForLog.h"

namespace Sarvon {

std::string SdpForLog(const std::string& sdp) {
  static const std::string kPwd = "a=ice-pwd:";
  std::string out = sdp;
  for (size_t at = out.find(kPwd); at != std::string::npos; at = out.find(kPwd, at)) {
    at += kPwd.size();
    size_t end = out.find_first_of("\r\n", at);
    // Without a line break the value is masked to the end, so "a=ice-pwd:xyz" becomes
    // "a=ice-pwd:***".
    out.replace(at, (end == std::string::npos ? out.size() : end) - at, "***");
  }
  return out;
}

}  // namespace Sarvon
