#include "rtc/gst/GstRuntime.h"

#include <gst/gst.h>

#include <chrono>
#include <mutex>
#include <utility>

#include "rtc/Logging.h"
#include "rtc/Thread.h"

namespace rtc {
namespace gst {

bool GstRuntime::EnsureInitialized() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
      RTC_LOG(LS_ERROR) << "GStreamer init failed: " << (error ? error->message : "?");
      if (error)
        g_error_free(error);
      return;
    }
    static const char* const kElements[] = {"webrtcbin",    "appsrc",        "rtph264pay",
                                            "audioconvert", "audioresample", "opusenc",
                                            "rtpopuspay",   "nicesrc",       "nicesink"};
    for (const char* name : kElements) {
      GstElementFactory* factory = gst_element_factory_find(name);
      if (!factory) {
        RTC_LOG(LS_ERROR) << "GStreamer element missing: " << name;
        return;
      }
      gst_object_unref(factory);
    }
    ok = true;
  });
  return ok;
}

int64_t GstRuntime::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool SignalingPoster::Post(std::function<void()> task) const {
  return platform::PostThreadTask(thread_, std::move(task));
}

}  // namespace gst

bool InitializeSSL() {
  return gst::GstRuntime::EnsureInitialized();
}

}  // namespace rtc
