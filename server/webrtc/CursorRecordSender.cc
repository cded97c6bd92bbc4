/*
 * Turns each captured cursor frame into a status notification and, when BuildCursorRecord accepts
 * it, one data-channel send; the record vector is reused across calls.
 */
#include "server/webrtc/CursorRecordSender.h"

#include <utility>

#include "server/webrtc/DataChannelRecords.h"

namespace Sarvon {

CursorRecordSender::CursorRecordSender(size_t maxMessageSize,
                                       std::function<void(int status)> notifyCursorStatus,
                                       std::function<void(const uint8_t* data, size_t size)> send)
    : maxMessageSize_(maxMessageSize),
      notifyCursorStatus_(std::move(notifyCursorStatus)),
      send_(std::move(send)) {
  // Reserved once for the largest record, so later builds into record_ need not reallocate.
  record_.reserve(kRecordHeaderSize + kCursorImageCapacity);
}

void CursorRecordSender::operator()(int, const CursorFrame& frame) {
  if (frame.type == kCursorPngImage)
    notifyCursorStatus_(1);
  else if (frame.type == kCursorNoCursor || frame.type == kCursorTransparent)
    notifyCursorStatus_(0);
  if (BuildCursorRecord(frame, maxMessageSize_, &record_))
    send_(record_.data(), record_.size());
}

}  // namespace Sarvon
