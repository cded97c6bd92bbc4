/*
 * Makes the H.264 payloaders in the webrtcbin's pipeline drop their output up to and including the
 * first RTP packet with the marker bit set, which closes an access unit. Each rtph264pay found
 * gets a buffer probe on its src pad with its own heap flag. The probe detaches itself on the
 * first buffer after the flag is set, and its destroy callback frees the flag.
 */
#include "MediaProbes.h"

#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>

#include <string>

void DropFirstAccessUnit(GstElement* webrtcbin) {
  GstElement* pipeline = GST_ELEMENT(gst_element_get_parent(webrtcbin));
  GstIterator* it = gst_bin_iterate_elements(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    GstElement* e = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* f = gst_element_get_factory(e);
    // gst_element_get_factory can return null for an element made without a factory, so that case
    // is skipped; matching is on the factory's name.
    if (f && std::string(GST_OBJECT_NAME(f)) == "rtph264pay") {
      GstPad* pad = gst_element_get_static_pad(e, "src");
      auto* done = new bool(false);
      gst_pad_add_probe(
          pad,
          static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
          [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
            bool* seen = static_cast<bool*>(data);
            // GST_PAD_PROBE_REMOVE lets this buffer through and detaches the probe.
            if (*seen)
              return GST_PAD_PROBE_REMOVE;
            auto marked = [](GstBuffer* b) {
              GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
              bool m = false;
              if (gst_rtp_buffer_map(b, GST_MAP_READ, &rtp)) {
                m = gst_rtp_buffer_get_marker(&rtp);
                gst_rtp_buffer_unmap(&rtp);
              }
              return m;
            };
            // In a buffer list, one marked packet is enough to set the flag, and the whole list is
            // still dropped.
            if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
              GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
              for (guint i = 0; i < gst_buffer_list_length(list); ++i)
                *seen = *seen || marked(gst_buffer_list_get(list, i));
            } else {
              *seen = marked(GST_PAD_PROBE_INFO_BUFFER(info));
            }
            return GST_PAD_PROBE_DROP;
          },
          done, [](gpointer d) { delete static_cast<bool*>(d); });
      gst_object_unref(pad);
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  gst_object_unref(pipeline);
}
