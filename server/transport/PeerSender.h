// The sending end of one channel, shared by the connection and whoever sends on it.
//
// Send may be called from several threads (the channel serialises them); the other reads are
// lock-free snapshots.
#pragma once

#include <cstdint>
#include <memory>

#include "server/transport/MediaFrame.h"
#include "server/transport/RRtpTransciever.h"

namespace Sarvon {

class PeerSender {
 public:
  PeerSender(int32_t payloadType,
             int32_t role,
             int32_t retryLimit,
             bool reliable,
             std::shared_ptr<RRtpTransciever> channel);
  ~PeerSender();
  PeerSender(const PeerSender&) = delete;
  PeerSender& operator=(const PeerSender&) = delete;

  // The channel's Send: 0 sent, -1 ring full (or an empty frame), -2 wrong channel, -3 not
  // running.
  int Send(const MediaFrame* frame);
  // Bytes the channel's send ring can still take; 0 for a channel without a ring.
  int FreeSendSpace() const;
  // Frames sent that the peer has not yet reported delivered in order.
  int QueuedFrames() const;

  int32_t PayloadType() const { return payloadType_; }
  int32_t Role() const { return role_; }
  int32_t RetryLimit() const { return retryLimit_; }
  bool Reliable() const { return reliable_; }

 private:
  const int32_t payloadType_;
  const int32_t role_;
  const int32_t retryLimit_;
  const bool reliable_;
  const std::shared_ptr<RRtpTransciever> channel_;
};

}  // namespace Sarvon
