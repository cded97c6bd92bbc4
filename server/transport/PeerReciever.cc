/*
 * Holds a channel's fixed settings and passes each delivered frame to the current observer.
 */
#include "server/transport/PeerReciever.h"

#include <cstdio>

namespace Sarvon {

PeerReciever::PeerReciever(int32_t payloadType, int32_t role, int32_t retryLimit, bool reliable)
    : payloadType_(payloadType), role_(role), retryLimit_(retryLimit), reliable_(reliable) {}

PeerReciever::~PeerReciever() {
  std::printf("[%d] ~PeerReciever \n", payloadType_);
}

void PeerReciever::Deliver(const MediaFrame& frame) {
  // The observer is loaded once per frame; with none set the frame is dropped.
  if (PeerRecieverObserver* observer = observer_.load())
    observer->OnPacket(&frame, payloadType_);
}

}  // namespace Sarvon
