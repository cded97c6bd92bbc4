// Receives the frames of one channel.
#pragma once

#include "server/transport/MediaFrame.h"

namespace Sarvon {

class PeerRecieverObserver {
 public:
  // A whole frame, on the socket's receive thread; its bytes are valid only during the call,
  // and the call must not reset the channel.
  virtual void OnPacket(const MediaFrame* frame, int payloadType) = 0;

 protected:
  ~PeerRecieverObserver() = default;
};

}  // namespace Sarvon
