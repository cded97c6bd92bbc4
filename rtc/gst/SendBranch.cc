#include "rtc/gst/SendBranch.h"

#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include "rtc/Logging.h"

namespace rtc {
namespace gst {

GstElement* SendBranch::MakeElement(const char* factory, const char* name) {
  GstElement* element = gst_element_factory_make(factory, name);
  if (!element)
    RTC_LOG(LS_ERROR) << "cannot make GStreamer element " << factory;
  return element;
}

void SendBranch::DropUnused(const std::vector<GstElement*>& elements) {
  for (GstElement* element : elements) {
    if (element)
      gst_object_unref(gst_object_ref_sink(element));
  }
}

bool SendBranch::Link(GstElement* pipeline,
                      GstElement* webrtcbin,
                      const std::vector<GstElement*>& chain,
                      const std::string& codecPreferences,
                      bool nack) {
  for (GstElement* e : chain)
    gst_bin_add(GST_BIN(pipeline), e);
  bool linked = true;
  for (size_t i = 0; i + 1 < chain.size(); ++i)
    linked = linked && gst_element_link(chain[i], chain[i + 1]);

  GstPad* sink = gst_element_request_pad_simple(webrtcbin, "sink_%u");
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  if (sink)
    g_object_get(sink, "transceiver", &transceiver, nullptr);
  if (transceiver) {
    GstCaps* prefs = gst_caps_from_string(codecPreferences.c_str());
    g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                 "codec-preferences", prefs, nullptr);
    gst_caps_unref(prefs);
    if (nack)
      g_object_set(transceiver, "do-nack", TRUE, nullptr);
    gst_object_unref(transceiver);
  }
  GstPad* src = gst_element_get_static_pad(chain.back(), "src");
  linked = linked && sink && transceiver && gst_pad_link(src, sink) == GST_PAD_LINK_OK;
  gst_object_unref(src);
  if (sink)
    gst_object_unref(sink);
  for (GstElement* e : chain)
    gst_element_sync_state_with_parent(e);
  return linked;
}

}  // namespace gst
}  // namespace rtc
