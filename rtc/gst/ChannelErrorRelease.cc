#include "rtc/gst/ChannelErrorRelease.h"

#include <gst/gst.h>

#include <cstring>
#include <mutex>

namespace rtc {
namespace gst {
namespace {

constexpr char kChannelBinType[] = "WebRTCErrorIgnoreBin";

using HandleMessage = void (*)(GstBin*, GstMessage*);

// webrtcbin's own handler; written once, under the once flag every caller passes first.
HandleMessage g_handleMessage = nullptr;

void HandleAndRelease(GstBin* bin, GstMessage* message) {
  if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) {
    g_handleMessage(bin, message);
    return;
  }
  gst_message_ref(message);
  g_handleMessage(bin, message);
  // The handler was given one reference. Nothing else holds an error message on its way up, so
  // two left means the handler kept its own: that one is released here too.
  if (GST_MINI_OBJECT_REFCOUNT_VALUE(message) == 2)
    gst_message_unref(message);
  gst_message_unref(message);
}

}  // namespace

void ChannelErrorRelease::OnElementAdded(GstElement* element) {
  const GType type = G_OBJECT_TYPE(element);
  if (std::strcmp(g_type_name(type), kChannelBinType) != 0 || !g_type_is_a(type, GST_TYPE_BIN))
    return;
  static std::once_flag once;
  std::call_once(once, [type] {
    auto* klass = static_cast<GstBinClass*>(g_type_class_peek(type));
    if (!klass || !klass->handle_message)
      return;
    g_handleMessage = klass->handle_message;
    klass->handle_message = HandleAndRelease;
  });
}

}  // namespace gst
}  // namespace rtc
