/*
 * Maps each RTCErrorType to the spelling of its enumerator.
 */
#include "rtc/RtcError.h"

namespace webrtc {

// Every enumerator has its own case and there is no default, so a switch warning can flag a type
// that is added to the enum but not named here.
const char* ToString(RTCErrorType type) {
  switch (type) {
    case RTCErrorType::NONE:
      return "NONE";
    case RTCErrorType::UNSUPPORTED_OPERATION:
      return "UNSUPPORTED_OPERATION";
    case RTCErrorType::UNSUPPORTED_PARAMETER:
      return "UNSUPPORTED_PARAMETER";
    case RTCErrorType::INVALID_PARAMETER:
      return "INVALID_PARAMETER";
    case RTCErrorType::INVALID_RANGE:
      return "INVALID_RANGE";
    case RTCErrorType::SYNTAX_ERROR:
      return "SYNTAX_ERROR";
    case RTCErrorType::INVALID_STATE:
      return "INVALID_STATE";
    case RTCErrorType::INVALID_MODIFICATION:
      return "INVALID_MODIFICATION";
    case RTCErrorType::NETWORK_ERROR:
      return "NETWORK_ERROR";
    case RTCErrorType::RESOURCE_EXHAUSTED:
      return "RESOURCE_EXHAUSTED";
    case RTCErrorType::INTERNAL_ERROR:
      return "INTERNAL_ERROR";
    case RTCErrorType::OPERATION_ERROR_WITH_DATA:
      return "OPERATION_ERROR_WITH_DATA";
  }
  // Reached only for a value that is not one of the enumerators, such as an integer cast to
  // RTCErrorType.
  return "UNKNOWN";
}

}  // namespace webrtc
