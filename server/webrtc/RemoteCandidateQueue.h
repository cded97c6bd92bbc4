// The client's ICE candidates that come before its answer. The WebRTC session hands each parsed
// candidate to Add: once the peer connection has the remote description the candidate goes to it
// at once, before that it waits here, and Flush applies the waiting ones in arrival order when the
// description is set. A client's browser gathers a few dozen candidates at most; more than
// kMaxWaiting waiting would only fill memory, so those are refused with a log line (throttled).
//
// Owner: WebRTCConductor, for the life of the process; it clears the queue at every start and
// stop of a session, so nothing of one client reaches the next.
// Threads: Add on the signalling library's thread; Flush (from the description's observer) and
// Clear on the main thread; size on any thread.
// lock_ is held across the check for the remote description and the queueing, and across the
// flush, so no candidate is lost between them. The peer source runs under lock_: lock_ comes
// before any lock the source takes.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Mutex.h"
#include "rtc/PeerConnection.h"
#include "server/core/RefusalLog.h"

namespace Sarvon {

class RemoteCandidateQueue {
 public:
  static constexpr size_t kMaxWaiting = 256;

  // The session's peer connection, null while none runs.
  using PeerSource = std::function<rtc::scoped_refptr<webrtc::PeerConnectionInterface>()>;

  explicit RemoteCandidateQueue(PeerSource peer);
  RemoteCandidateQueue(const RemoteCandidateQueue&) = delete;
  RemoteCandidateQueue& operator=(const RemoteCandidateQueue&) = delete;

  // 1 when applied or queued; 0 when the peer refuses it (logged) or kMaxWaiting wait already.
  int Add(std::unique_ptr<webrtc::IceCandidateInterface> candidate) EXCLUDES(lock_);
  // Applies every waiting candidate, in arrival order, and empties the queue; one the peer refuses
  // is logged and dropped. Without a peer they keep waiting.
  void Flush() EXCLUDES(lock_);
  void Clear() EXCLUDES(lock_);
  size_t size() const EXCLUDES(lock_);

 private:
  const PeerSource peer_;
  mutable platform::Mutex lock_;
  std::vector<std::unique_ptr<webrtc::IceCandidateInterface>> waiting_ GUARDED_BY(lock_);
  RefusalLog refusals_;
};

}  // namespace Sarvon
