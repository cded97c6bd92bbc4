/*
 * Keeps a running total under the lock and decides there whether a line is due. The line is built
 * and written after the lock is released, from a copy of the total taken inside it.
 */
#include "rtc/HostNameCandidateDrops.h"

#include <utility>

#include "platform/Clock.h"
#include "rtc/Logging.h"

namespace rtc {

HostNameCandidateDrops::HostNameCandidateDrops(Clock clock, Writer writer)
    : clock_(std::move(clock)), writer_(std::move(writer)) {}

HostNameCandidateDrops& HostNameCandidateDrops::Process() {
  static HostNameCandidateDrops* drops =
      new HostNameCandidateDrops([] { return static_cast<int64_t>(platform::TickCount64()); },
                                 [](const std::string& line) { RTC_LOG(LS_WARNING) << line; });
  return *drops;
}

void HostNameCandidateDrops::Count(size_t count) {
  const int64_t now = clock_();
  uint64_t total = 0;
  {
    platform::MutexLock hold(&lock_);
    total_ += count;
    // With single drops at 0, 3000, 8000 and 10000 ms, the first writes a total of 1, the next two
    // are only counted, and the last writes 4 because 10000 - 0 reaches kIntervalMs.
    if (written_ && now - lastLineMs_ < kIntervalMs)
      return;
    written_ = true;
    lastLineMs_ = now;
    total = total_;
  }
  writer_("remote candidates with a host name for their address dropped: " + std::to_string(total) +
          " so far (a browser's mDNS name is not looked up here; its checks bring its address)");
}

uint64_t HostNameCandidateDrops::total() const {
  platform::MutexLock hold(&lock_);
  return total_;
}

}  // namespace rtc
