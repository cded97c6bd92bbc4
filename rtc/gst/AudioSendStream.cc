#include "rtc/gst/AudioSendStream.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

namespace rtc {
namespace gst {

AudioSendStream::AudioSendStream(GstElement* appsrc)
    : appsrc_(GST_ELEMENT(gst_object_ref(appsrc))) {}

AudioSendStream::~AudioSendStream() {
  gst_object_unref(appsrc_);
}

bool AudioSendStream::Push(const void* samples, size_t frames, size_t channels, uint32_t rate) {
  if (!active_ || !samples || frames == 0 || channels == 0 || channels > 8 || rate < 8000 ||
      rate > 192000) {
    return false;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (channels != channels_ || rate != rate_) {
      GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout",
                                          G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT,
                                          static_cast<int>(rate), "channels", G_TYPE_INT,
                                          static_cast<int>(channels), nullptr);
      gst_app_src_set_caps(GST_APP_SRC(appsrc_), caps);
      gst_caps_unref(caps);
      channels_ = channels;
      rate_ = rate;
    }
  }
  const size_t bytes = frames * channels * 2;
  GstBuffer* buffer = gst_buffer_new_memdup(samples, bytes);
  GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(frames, GST_SECOND, rate);
  if (gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer) != GST_FLOW_OK)
    return false;
  ++pushed_;
  return true;
}

}  // namespace gst
}  // namespace rtc
