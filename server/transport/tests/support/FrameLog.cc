/*
 * Turns each delivered frame into a LoggedFrame that owns a copy of its bytes, its sequence and
 * payload type, and adds it to the waitable log.
 */
#include "server/transport/tests/support/FrameLog.h"

namespace Sarvon {
namespace test {

void FrameLog::OnPacket(const MediaFrame* frame, int payloadType) {
  LoggedFrame logged;
  logged.sequence = frame->sequence;
  logged.payloadType = payloadType;
  logged.bytes.assign(frame->data, frame->data + frame->length);
  frames_.Add(std::move(logged));
}

}  // namespace test
}  // namespace Sarvon
