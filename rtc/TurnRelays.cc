/*
 * Counts relays by prefix: "turns:" gives one, "turn:" two unless it names a transport, anything
 * else none.
 */
#include "rtc/TurnRelays.h"

namespace webrtc {

int TurnRelaysOf(const std::string& url) {
  if (url.rfind("turns:", 0) == 0)
    return 1;
  if (url.rfind("turn:", 0) != 0)
    return 0;
  return url.find("?transport=") == std::string::npos ? 2 : 1;
}

}  // namespace webrtc
