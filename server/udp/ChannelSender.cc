/*
 * Sends frames on one channel and numbers them. Send fills a MediaFrame with the next sequence and
 * the payload type and passes it to the sender under lock_; a refused frame can hand its number
 * back.
 */
#include "server/udp/ChannelSender.h"

#include "server/transport/MediaFrame.h"

namespace Sarvon {

int ChannelSender::Send(const uint8_t* data, int length, Refusal refusal) {
  // Checked before the lock, so a channel without a sender never takes or changes a number.
  if (!sender_)
    return kNoChannel;
  platform::MutexLock hold(&lock_);
  MediaFrame frame;
  frame.length = length;
  frame.sequence = sequence_++;
  frame.channel = static_cast<int32_t>(payloadType_);
  frame.data = data;
  const int result = sender_->Send(&frame);
  // Example: sequence_ is 5, the frame carries 5 and sequence_ becomes 6; on refusal with
  // kGivesNumberBack it returns to 5 and the next frame carries 5 again.
  if (result != 0 && refusal == Refusal::kGivesNumberBack)
    --sequence_;
  return result;
}

void ChannelSender::ResetSequence() {
  platform::MutexLock hold(&lock_);
  sequence_ = 0;
}

}  // namespace Sarvon
