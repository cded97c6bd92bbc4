// A session description as the server's log shows it: the ICE password's value is hidden, the
// rest stays readable. Any thread.
#pragma once

#include <string>

namespace Sarvon {

std::string SdpForLog(const std::string& sdp);

}  // namespace Sarvon
