/*
 * Reassembles frames of an unacknowledged channel in one shared buffer. It tracks the frame being
 * gathered by its sequence and by the set of fragment indices received so far.
 */
#include "server/transport/PlainReceiver.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "server/transport/Fragmentation.h"

namespace Sarvon {

PlainReceiver::PlainReceiver(TransportConsole* console, Deliver deliver)
    : console_(console),
      deliver_(std::move(deliver)),
      buffer_(common::MakeZeroedArray<uint8_t>(kBufferSize)) {}

void PlainReceiver::OnPacket(const PacketHeader& header, const uint8_t* fragment) {
  int count = Fragmentation::Count(header.frameLength);
  // The header fields must agree with the count and lengths that Fragmentation derives from the
  // frame length; this is worked out before the lock is taken.
  bool consistent =
      header.frameLength > 0 && header.frameLength <= kBufferSize &&
      header.fragmentCount == count && header.fragmentIndex < count &&
      header.fragmentLength == Fragmentation::Length(header.frameLength, header.fragmentIndex);
  platform::MutexLock hold(&lock_);
  // A fragment of the frame in progress that carries a different frame length from its first
  // fragment would misplace data in buffer_, so it is dropped.
  if (!consistent || (header.sequence == currentFrame_ && !indices_.empty() &&
                      header.frameLength != currentLength_)) {
    console_->PrintLimited(dropLine_, "[%u] drop inconsistent fragment of frame %d\n",
                           header.payloadType, header.sequence);
    return;
  }
  if (header.sequence < currentFrame_)
    return;  // an older frame
  if (header.sequence > currentFrame_) {
    indices_.clear();
    currentFrame_ = header.sequence;
  }
  if (indices_.empty())
    currentLength_ = header.frameLength;
  // A duplicate fragment rewrites the same bytes and leaves indices_ the same size, so it does not
  // complete a frame early.
  std::memcpy(buffer_.get() + Fragmentation::Offset(header.fragmentIndex), fragment,
              header.fragmentLength);
  indices_.insert(header.fragmentIndex);
  if (static_cast<int>(indices_.size()) < count)
    return;
  MediaFrame frame;
  frame.length = header.frameLength;
  frame.sequence = header.sequence;
  frame.channel = static_cast<int32_t>(header.payloadType);
  // The data points into the shared buffer, which the next frame overwrites, so it is valid only
  // during the deliver_ call.
  frame.data = buffer_.get();
  if (deliver_)
    deliver_(frame);
  // Moving past the delivered frame makes late fragments of it count as older and be dropped; the
  // guard keeps the counter from overflowing at INT32_MAX.
  if (currentFrame_ < INT32_MAX)
    ++currentFrame_;
  indices_.clear();
}

void PlainReceiver::Reset() {
  platform::MutexLock hold(&lock_);
  currentFrame_ = -1;
  indices_.clear();
}

}  // namespace Sarvon
