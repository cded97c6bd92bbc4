/*
 * Forwards sends and send-ring queries for one channel to its shared transceiver, and holds the
 * channel's fixed settings.
 */
#include "server/transport/PeerSender.h"

#include <cstdio>
#include <utility>

namespace Sarvon {

PeerSender::PeerSender(int32_t payloadType,
                       int32_t role,
                       int32_t retryLimit,
                       bool reliable,
                       std::shared_ptr<RRtpTransciever> channel)
    : payloadType_(payloadType),
      role_(role),
      retryLimit_(retryLimit),
      reliable_(reliable),
      channel_(std::move(channel)) {}

PeerSender::~PeerSender() {
  std::printf("[%d] ~PeerSender \n", payloadType_);
}

int PeerSender::Send(const MediaFrame* frame) {
  return channel_->Send(frame);
}

int PeerSender::FreeSendSpace() const {
  return channel_->FreeSendSpace();
}

int PeerSender::QueuedFrames() const {
  // Last frame sent minus the last the peer reported delivered, e.g. sent through 120 and
  // delivered through 115 gives 5 queued frames.
  return channel_->LastSentFrame() - channel_->PeerLastDelivered();
}

}  // namespace Sarvon
