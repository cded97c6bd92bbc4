// The channels of the transport, named by the payload type that leads each of their datagrams.
#pragma once

#include <cstdint>

namespace Sarvon {

enum PayloadType : uint32_t {
  kPayloadVideo = 96,     // reliable: video frames to the client, acknowledgements back
  kPayloadVideoAlt = 97,  // reliable, same settings as 96; no channel is made for it
  kPayloadAudio = 111,    // audio frames, both directions
  kPayloadInput = 125,    // input records from the client, feedback records to it
  kPayloadCursor = 126,   // cursor frames and events to the client
  kPayloadControl = 127,  // first channel: carries the session events, no frames
};

// Whether a payload type is acknowledged and resent (only the two video types are).
inline bool IsReliablePayload(uint32_t payloadType) {
  return payloadType == kPayloadVideo || payloadType == kPayloadVideoAlt;
}

}  // namespace Sarvon
