/*
 * Defines the two track kind strings and gives each data channel state its lowercase name.
 */
#include "rtc/MediaStream.h"

#include "rtc/DataChannel.h"

namespace webrtc {

const char MediaStreamTrackInterface::kAudioKind[] = "audio";
const char MediaStreamTrackInterface::kVideoKind[] = "video";

const char* DataChannelInterface::DataStateString(DataState state) {
  switch (state) {
    case kConnecting:
      return "connecting";
    case kOpen:
      return "open";
    case kClosing:
      return "closing";
    case kClosed:
      return "closed";
  }
  // A value outside the enum, such as one cast from an integer, gets an empty string.
  return "";
}

}  // namespace webrtc
