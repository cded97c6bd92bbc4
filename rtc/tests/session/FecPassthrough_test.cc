// The FEC encoder webrtcbin puts behind a transceiver, fed a packet list as the payloader makes
// one per access unit.
#include "rtc/gst/FecPassthrough.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the sink's probe records: one push per buffer or per whole list, and for each packet its
// payload type and sequence number, in arrival order.
struct Seen {
  int pushes = 0;
  std::vector<int> payloadTypes;
  std::vector<int> sequence;
};

// A buffer that does not map as RTP is skipped and leaves no entry.
void Note(GstBuffer* buffer, Seen* seen) {
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp))
    return;
  seen->payloadTypes.push_back(gst_rtp_buffer_get_payload_type(&rtp));
  seen->sequence.push_back(gst_rtp_buffer_get_seq(&rtp));
  gst_rtp_buffer_unmap(&rtp);
}

// Runs "appsrc ! rtpulpfecenc <fec> ! rtpredenc <red> ! fakesink" with the probe attached, pushes
// one list of five packets and reports what reached the sink.
Seen PushOneList(const std::string& fec, const std::string& red) {
  // The fec and red strings are spliced in as property settings; an empty string keeps the
  // element's defaults.
  const std::string description =
      "appsrc name=src format=time caps=application/x-rtp,media=video,clock-rate=90000,"
      "encoding-name=H264,payload=96 ! rtpulpfecenc name=fec " +
      fec + " ! rtpredenc " + red + " ! fakesink name=sink sync=false";
  GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
  EXPECT_NE(pipeline, nullptr);
  Seen seen;
  if (!pipeline)
    return seen;
  GstElement* element = gst_bin_get_by_name(GST_BIN(pipeline), "fec");
  // The hook is run on the FEC encoder before the pipeline plays, as it would be when the element
  // is added.
  rtc::gst::FecPassthrough::OnElementAdded(element);
  gst_object_unref(element);
  element = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  GstPad* in = gst_element_get_static_pad(element, "sink");
  // The probe sees both buffers and lists, so a list that stays whole counts as one push, while
  // packets sent one by one count one push each.
  gst_pad_add_probe(
      in, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
        auto* seen = static_cast<Seen*>(data);
        ++seen->pushes;
        if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
          GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
          for (guint i = 0; i < gst_buffer_list_length(list); ++i)
            Note(gst_buffer_list_get(list, i), seen);
        } else {
          Note(GST_PAD_PROBE_INFO_BUFFER(info), seen);
        }
        return GST_PAD_PROBE_OK;
      },
      &seen, nullptr);
  gst_object_unref(in);
  gst_object_unref(element);

  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBufferList* list = gst_buffer_list_new();
  // Five packets, sequence 100 to 104, all with SSRC 1234 and PTS 0; only the last (104) has the
  // marker, ending the access unit.
  for (guint16 seq = 100; seq < 105; ++seq) {
    GstBuffer* packet = gst_rtp_buffer_new_allocate(200, 0, 0);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    gst_rtp_buffer_map(packet, GST_MAP_WRITE, &rtp);
    gst_rtp_buffer_set_payload_type(&rtp, 96);
    gst_rtp_buffer_set_seq(&rtp, seq);
    gst_rtp_buffer_set_ssrc(&rtp, 1234);
    gst_rtp_buffer_set_marker(&rtp, seq == 104);
    gst_rtp_buffer_unmap(&rtp);
    GST_BUFFER_PTS(packet) = 0;
    gst_buffer_list_add(list, packet);
  }
  element = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  // The list is handed over to appsrc, so it is not unreffed here.
  EXPECT_EQ(gst_app_src_push_buffer_list(GST_APP_SRC(element), list), GST_FLOW_OK);
  // End of stream lets the bus wait below finish once every packet has passed.
  gst_app_src_end_of_stream(GST_APP_SRC(element));
  gst_object_unref(element);
  GstBus* bus = gst_element_get_bus(pipeline);
  // Waits at most 10 s; an error message or a timeout fails the expectations below.
  GstMessage* end = gst_bus_timed_pop_filtered(
      bus, 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  EXPECT_NE(end, nullptr);
  EXPECT_TRUE(end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS);
  if (end)
    gst_message_unref(end);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return seen;
}

TEST(FecPassthroughTest, ListStaysWholeOnlyWhileNeitherFecNorRedIsOn) {
  // pushes -1 means "more than one push" rather than an exact count.
  struct Case {
    const char* name;
    const char* fec;
    const char* red;
    int pushes;      // pushes that reached the sink
    size_t packets;  // packets that reached the sink
    int firstPt;
  } cases[] = {
      // As webrtcbin leaves them when nothing is negotiated: one push, the same packets.
      {"both off", "", "distance=0 allow-no-red-blocks=false", 1, 5, 96},
      {"FEC on", "pt=100 percentage=100", "distance=0 allow-no-red-blocks=false", -1, 6, 96},
      {"RED on", "", "pt=101 distance=0 allow-no-red-blocks=true", 5, 5, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Seen seen = PushOneList(c.fec, c.red);
    if (c.pushes > 0)
      EXPECT_EQ(seen.pushes, c.pushes);
    else
      EXPECT_GT(seen.pushes, 1);
    // At least, not exactly: with FEC on, protection packets come in addition to the five media
    // packets, so that case expects 6 or more.
    EXPECT_GE(seen.payloadTypes.size(), c.packets);
    ASSERT_FALSE(seen.payloadTypes.empty());
    EXPECT_EQ(seen.payloadTypes[0], c.firstPt);
    // Only when the list stayed whole is the exact order 100 to 104 checked.
    if (c.pushes == 1) {
      EXPECT_EQ(seen.sequence, (std::vector<int>{100, 101, 102, 103, 104}));
    }
  }
}

}  // namespace
