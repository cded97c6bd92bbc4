// Counts the peers' candidates that give a host name for their address and are dropped for it,
// and tells of them in one log line at most every kIntervalMs: the first drop at once, then the
// count so far. A page causes such drops at will, and each name stands for a person's local
// address, so the line counts them and never names one.
//
// Threads: any; the writer runs on the counting thread, outside the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Mutex.h"

namespace rtc {

class HostNameCandidateDrops {
 public:
  static constexpr int64_t kIntervalMs = 10000;
  // Monotonic milliseconds.
  using Clock = std::function<int64_t()>;
  using Writer = std::function<void(const std::string& line)>;

  HostNameCandidateDrops(Clock clock, Writer writer);
  HostNameCandidateDrops(const HostNameCandidateDrops&) = delete;
  HostNameCandidateDrops& operator=(const HostNameCandidateDrops&) = delete;

  // The process's own: the WebRTC layer's log (a warning) on the monotonic clock. Never destroyed,
  // so that a peer's thread may count while the process ends.
  static HostNameCandidateDrops& Process();

  // Counts `count` (at least 1) dropped candidates.
  void Count(size_t count) EXCLUDES(lock_);

  uint64_t total() const EXCLUDES(lock_);

 private:
  const Clock clock_;
  const Writer writer_;
  mutable platform::Mutex lock_;
  uint64_t total_ GUARDED_BY(lock_) = 0;
  bool written_ GUARDED_BY(lock_) = false;
  int64_t lastLineMs_ GUARDED_BY(lock_) = 0;
};

}  // namespace rtc
