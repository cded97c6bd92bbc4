#include "rtc/gst/FecPassthrough.h"

#include <gst/gst.h>

#include <cstring>

namespace rtc {
namespace gst {
namespace {

// rtpulpfecenc's payload type while it protects nothing.
constexpr guint kFecOff = 255;

bool IsFactory(GstElement* element, const char* name) {
  GstElementFactory* factory = gst_element_get_factory(element);
  return factory && std::strcmp(GST_OBJECT_NAME(factory), name) == 0;
}

// The source pad of the rtpredenc right after fec while both only pass packets through (a
// reference), else null.
GstPad* PassthroughOutput(GstElement* fec) {
  guint fecPt = 0;
  g_object_get(fec, "pt", &fecPt, nullptr);
  if (fecPt != kFecOff)
    return nullptr;
  GstPad* fecOut = gst_element_get_static_pad(fec, "src");
  GstPad* redIn = fecOut ? gst_pad_get_peer(fecOut) : nullptr;
  if (fecOut)
    gst_object_unref(fecOut);
  GstElement* red = redIn ? gst_pad_get_parent_element(redIn) : nullptr;
  if (redIn)
    gst_object_unref(redIn);
  if (!red)
    return nullptr;
  GstPad* out = nullptr;
  if (IsFactory(red, "rtpredenc")) {
    guint distance = 1;
    gboolean withoutRedundancy = TRUE;
    g_object_get(red, "distance", &distance, "allow-no-red-blocks", &withoutRedundancy, nullptr);
    // rtpredenc makes RED packets unless it has no redundant blocks to add and is told not to
    // make them without.
    if (distance == 0 && !withoutRedundancy)
      out = gst_element_get_static_pad(red, "src");
  }
  gst_object_unref(red);
  return out;
}

GstPadProbeReturn HandOverList(GstPad*, GstPadProbeInfo* info, gpointer fec) {
  GstPad* out = PassthroughOutput(GST_ELEMENT(fec));
  if (!out)
    return GST_PAD_PROBE_OK;
  GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
  GST_PAD_PROBE_INFO_DATA(info) = nullptr;
  GST_PAD_PROBE_INFO_FLOW_RETURN(info) = gst_pad_push_list(out, list);
  gst_object_unref(out);
  return GST_PAD_PROBE_HANDLED;
}

}  // namespace

void FecPassthrough::OnElementAdded(GstElement* element) {
  if (!IsFactory(element, "rtpulpfecenc"))
    return;
  GstPad* in = gst_element_get_static_pad(element, "sink");
  if (!in)
    return;
  gst_pad_add_probe(in, GST_PAD_PROBE_TYPE_BUFFER_LIST, HandOverList, element, nullptr);
  gst_object_unref(in);
}

}  // namespace gst
}  // namespace rtc
