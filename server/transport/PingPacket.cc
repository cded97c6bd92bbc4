/*
 * Encodes and decodes the fixed-layout ping with the wire helpers at the header's offsets. It also
 * copies the ping's measurements into NetworkStats and patches a received ping in place to make
 * the server's answer.
 */
#include "server/transport/PingPacket.h"

#include <cstring>

#include "server/transport/WireBytes.h"

namespace Sarvon {

void PingPacket::Encode(uint8_t* out) const {
  // Encode writes the ping word first, but Decode neither reads nor checks it, so the caller must
  // have classified the datagram already.
  wire::PutU32(out, kWordOffset, kPingWord);
  wire::PutU32(out, kSequenceOffset, sequence);
  wire::PutI64(out, kSendTimeOffset, sendTimeMs);
  std::memcpy(out + kSessionIdOffset, sessionId, kSessionIdSize);
  wire::PutF32(out, kLossOffset, loss);
  wire::PutI32(out, kBandwidthOffset, bandwidth);
  wire::PutI32(out, kRtoOffset, rto);
  wire::PutI32(out, kRttOffset, rtt);
}

PingPacket PingPacket::Decode(const uint8_t* data, size_t length) {
  wire::Reader in(data, length);
  PingPacket ping;
  ping.sequence = in.U32(kSequenceOffset);
  ping.sendTimeMs = in.I64(kSendTimeOffset);
  // The 10 session id bytes are copied raw with no terminator, so readers must bound them by
  // kSessionIdSize.
  in.Bytes(kSessionIdOffset, reinterpret_cast<uint8_t*>(ping.sessionId), kSessionIdSize);
  ping.loss = in.F32(kLossOffset);
  ping.bandwidth = in.I32(kBandwidthOffset);
  ping.rto = in.I32(kRtoOffset);
  ping.rtt = in.I32(kRttOffset);
  return ping;
}

NetworkStats PingPacket::Stats() const {
  NetworkStats stats;
  stats.bandwidth = bandwidth;
  stats.loss = loss;
  stats.rtt = rtt;
  stats.rto = rto;
  return stats;
}

// Only the loss and bandwidth words change, so the sequence, send time and session id go back to
// the client as it sent them.
void PingPacket::WriteAnswerValues(uint8_t* buffer, float loss, int32_t bandwidth) {
  wire::PutF32(buffer, kLossOffset, loss);
  wire::PutI32(buffer, kBandwidthOffset, bandwidth);
}

}  // namespace Sarvon
