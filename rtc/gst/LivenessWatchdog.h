// The liveness watchdog of one peer connection. webrtcbin never reports a vanished peer (ICE stays
// completed for tens of seconds), so every packet from the peer (its RTCP, data-channel traffic,
// DTLS) is noted by a probe on each ICE source of the pipeline, and a thread of the watchdog's
// own hands the time of the latest one, with the time of each tick, to the connection, whose
// IceStateTracker decides what to report.
//
// Threads: ElementProbe's function runs on whichever thread adds an element to the pipeline; the
// probe on the ICE source's streaming thread; onTick on the watchdog's thread. Start and Stop on
// the connection's threads (not from onTick).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "platform/Mutex.h"

typedef struct _GstElement GstElement;

namespace rtc {
namespace gst {

class LivenessWatchdog {
 public:
  // inboundMs: when the peer's latest packet arrived, or 0 when none has come since the last tick.
  using TickFunction = std::function<void(int64_t inboundMs, int64_t nowMs)>;

  // Ticks five times per watchdog time, at least every 250 ms and at most every 20 ms.
  LivenessWatchdog(int64_t watchdogMs, TickFunction onTick);
  ~LivenessWatchdog();  // Stop()
  LivenessWatchdog(const LivenessWatchdog&) = delete;
  LivenessWatchdog& operator=(const LivenessWatchdog&) = delete;

  void Start();
  // Joins the thread: onTick is not running and never runs again once this returns.
  void Stop() EXCLUDES(lock_);
  // What puts the probe on an element when it is an ICE source (nicesrc), for the pipeline's
  // "deep-element-added". It and the probe hold only the time they write, so they may outlive the
  // watchdog until the pipeline has stopped.
  std::function<void(GstElement*)> ElementProbe() const;

 private:
  void Loop() EXCLUDES(lock_);

  const int64_t tickMs_;
  const TickFunction onTick_;
  const std::shared_ptr<std::atomic<int64_t>> lastInboundMs_ =
      std::make_shared<std::atomic<int64_t>>(0);
  platform::Mutex lock_;
  std::condition_variable wake_;
  bool stop_ GUARDED_BY(lock_) = false;
  std::thread thread_;
};

}  // namespace gst
}  // namespace rtc
