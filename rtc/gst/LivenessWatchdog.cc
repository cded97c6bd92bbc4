#include "rtc/gst/LivenessWatchdog.h"

#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "rtc/gst/GstRuntime.h"

namespace rtc {
namespace gst {

LivenessWatchdog::LivenessWatchdog(int64_t watchdogMs, TickFunction onTick)
    : tickMs_(std::max<int64_t>(20, std::min<int64_t>(250, watchdogMs / 5))),
      onTick_(std::move(onTick)) {}

LivenessWatchdog::~LivenessWatchdog() {
  Stop();
}

void LivenessWatchdog::Start() {
  thread_ = std::thread(&LivenessWatchdog::Loop, this);
}

void LivenessWatchdog::Stop() {
  {
    platform::MutexLock hold(&lock_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable())
    thread_.join();
}

void LivenessWatchdog::Loop() {
  int64_t seenInbound = 0;
  platform::MutexLock hold(&lock_);
  while (!stop_) {
    hold.WaitFor(&wake_, std::chrono::milliseconds(tickMs_));
    if (stop_)
      break;
    const int64_t inbound = lastInboundMs_->load();
    const bool fresh = inbound != seenInbound;
    seenInbound = inbound;
    // The tick takes the connection's lock: a Stop that comes meanwhile does not wait behind it
    // for the watchdog's lock, only for the join.
    hold.Unlock();
    onTick_(fresh ? inbound : 0, GstRuntime::NowMs());
    hold.Lock();
  }
}

std::function<void(GstElement*)> LivenessWatchdog::ElementProbe() const {
  return [lastInbound = lastInboundMs_](GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (!factory || std::string(GST_OBJECT_NAME(factory)) != "nicesrc")
      return;
    GstPad* pad = gst_element_get_static_pad(element, "src");
    if (!pad)
      return;
    gst_pad_add_probe(
        pad,
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        [](GstPad*, GstPadProbeInfo*, gpointer last) -> GstPadProbeReturn {
          (*static_cast<std::shared_ptr<std::atomic<int64_t>>*>(last))->store(GstRuntime::NowMs());
          return GST_PAD_PROBE_OK;
        },
        new std::shared_ptr<std::atomic<int64_t>>(lastInbound),
        [](gpointer last) { delete static_cast<std::shared_ptr<std::atomic<int64_t>>*>(last); });
    gst_object_unref(pad);
  };
}

}  // namespace gst
}  // namespace rtc
