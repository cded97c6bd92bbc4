// The receiving end of one channel, shared by the connection, the channel and whoever set its
// observer: the channel hands each whole frame to the observer set here.
//
// SetObserver may be called from any thread; a frame being delivered at that moment goes to the
// observer set before.
#pragma once

#include <atomic>
#include <cstdint>

#include "server/transport/PeerRecieverObserver.h"

namespace Sarvon {

class PeerReciever {
 public:
  PeerReciever(int32_t payloadType, int32_t role, int32_t retryLimit, bool reliable);
  ~PeerReciever();
  PeerReciever(const PeerReciever&) = delete;
  PeerReciever& operator=(const PeerReciever&) = delete;

  void SetObserver(PeerRecieverObserver* observer) { observer_ = observer; }
  // Called by the channel on the socket's receive thread.
  void Deliver(const MediaFrame& frame);

  int32_t PayloadType() const { return payloadType_; }
  int32_t Role() const { return role_; }
  int32_t RetryLimit() const { return retryLimit_; }
  bool Reliable() const { return reliable_; }

 private:
  std::atomic<PeerRecieverObserver*> observer_{nullptr};
  const int32_t payloadType_;
  const int32_t role_;
  const int32_t retryLimit_;
  const bool reliable_;
};

}  // namespace Sarvon
