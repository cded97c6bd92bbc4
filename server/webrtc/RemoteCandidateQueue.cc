/*
 * Holds remote ICE candidates until the peer has a remote description; Add and Flush run under one
 * lock, so no candidate slips between the check and the queue.
 */
#include "server/webrtc/RemoteCandidateQueue.h"

#include <utility>

#include "common/Log.h"

namespace Sarvon {

RemoteCandidateQueue::RemoteCandidateQueue(PeerSource peer) : peer_(std::move(peer)) {}

int RemoteCandidateQueue::Add(std::unique_ptr<webrtc::IceCandidateInterface> candidate) {
  platform::MutexLock hold(&lock_);
  // The source is asked on every call, so a new session's peer is used; while it is null,
  // candidates queue.
  const rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc = peer_();
  if (pc && pc->remote_description()) {
    if (pc->AddIceCandidate(candidate.get()))
      return 1;
    WRITE_LOG_LIMITED(kLogRed, "INFO", "Failed to apply candidate");
    return 0;
  }
  // With 256 waiting, the 257th is dropped rather than queued.
  if (waiting_.size() >= kMaxWaiting) {
    refusals_.Refuse("remote candidate: %zu wait for the answer already", waiting_.size());
    return 0;
  }
  WRITE_LOG_LIMITED(kLogYellow, "INFO", "PC or RemoteDescription not ready, queuing candidate.");
  waiting_.push_back(std::move(candidate));
  return 1;
}

void RemoteCandidateQueue::Flush() {
  platform::MutexLock hold(&lock_);
  const rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc = peer_();
  if (!pc)
    return;
  WriteLog(kLogWhite, "INFO", "Processing %d queued candidates.",
           static_cast<int>(waiting_.size()));
  for (const auto& candidate : waiting_) {
    if (!pc->AddIceCandidate(candidate.get()))
      WRITE_LOG_LIMITED(kLogRed, "INFO", "Failed to apply queued candidate.");
  }
  // Refused candidates are not kept, so the queue is always empty after a flush that found a peer.
  waiting_.clear();
}

void RemoteCandidateQueue::Clear() {
  platform::MutexLock hold(&lock_);
  waiting_.clear();
}

size_t RemoteCandidateQueue::size() const {
  platform::MutexLock hold(&lock_);
  return waiting_.size();
}

}  // namespace Sarvon
