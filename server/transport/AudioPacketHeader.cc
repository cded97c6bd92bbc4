/*
 * Writes and reads the 12-byte audio frame header field by field at its fixed offsets. Decode
 * reads at the same offsets and widths that Encode writes, so a header that is encoded and then
 * decoded keeps its fields. The audio bytes after the header are not handled here.
 */
#include "server/transport/AudioPacketHeader.h"

#include "server/transport/WireBytes.h"

namespace Sarvon {

void AudioPacketHeader::Encode(uint8_t* out) const {
  wire::PutU16(out, kRateOffset, rate);
  wire::PutU16(out, kChannelsOffset, channels);
  wire::PutU16(out, kCaptureRateOffset, captureRate);
  wire::PutU32(out, kLengthOffset, length);
  wire::PutU16(out, kBitsOffset, bitsPerSample);
}

AudioPacketHeader AudioPacketHeader::Decode(const uint8_t* data, size_t length) {
  wire::Reader in(data, length);
  AudioPacketHeader header;
  header.rate = in.U16(kRateOffset);
  header.channels = in.U16(kChannelsOffset);
  header.captureRate = in.U16(kCaptureRateOffset);
  header.length = in.U32(kLengthOffset);
  header.bitsPerSample = in.U16(kBitsOffset);
  return header;
}

}  // namespace Sarvon
