// One outgoing channel of the UDP mode: the transport's sender of the channel and the sequence
// number its next frame carries. Numbers start at 0 and start again when a session ends.
//
// Threads: SetSender once, on the owner's thread, before any send. Send and ResetSequence from
// any thread: a number is taken and its frame handed to the channel under one lock, so that the
// frames of several sending threads leave in the order of their numbers. Callers that hold a lock
// of their own take it before this one.
//
// Owner: SarvonConductor, one per channel, for the conductor's life.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "platform/Mutex.h"
#include "server/transport/PayloadType.h"
#include "server/transport/PeerSender.h"

namespace Sarvon {

class ChannelSender {
 public:
  // What a refused frame does with its number.
  enum class Refusal {
    kSpendsNumber,     // the number is gone; the peer sees a gap
    kGivesNumberBack,  // the next frame carries it (a reliable channel must not skip one)
  };

  // The result when the transport could not make the channel (as a stopped channel's).
  static constexpr int kNoChannel = -3;

  explicit ChannelSender(PayloadType payloadType) : payloadType_(payloadType) {}
  ChannelSender(const ChannelSender&) = delete;
  ChannelSender& operator=(const ChannelSender&) = delete;

  PayloadType payloadType() const { return payloadType_; }
  void SetSender(std::shared_ptr<PeerSender> sender) { sender_ = std::move(sender); }
  // Null when the transport could not make the channel.
  PeerSender* sender() const { return sender_.get(); }

  // Sends one frame of `length` bytes with the next number: the channel's result (0 sent), or
  // kNoChannel without a sender, which takes no number.
  int Send(const uint8_t* data, int length, Refusal refusal = Refusal::kSpendsNumber)
      EXCLUDES(lock_);
  // The next frame carries 0.
  void ResetSequence() EXCLUDES(lock_);

 private:
  const PayloadType payloadType_;
  std::shared_ptr<PeerSender> sender_;
  platform::Mutex lock_;
  int32_t sequence_ GUARDED_BY(lock_) = 0;
};

}  // namespace Sarvon
