// What the video and audio send paths share when they are built: making elements, and linking a
// chain of them to a new send-only transceiver of webrtcbin. Called by the peer connection's
// AddTrack (any thread, under the connection's lock), before the first offer.
#pragma once

#include <string>
#include <vector>

typedef struct _GstElement GstElement;

namespace rtc {
namespace gst {

class SendBranch {
 public:
  // A new element of the factory (floating), or null with the missing factory logged.
  static GstElement* MakeElement(const char* factory, const char* name = nullptr);
  // Drops elements made by MakeElement that were never added to a bin (nulls are skipped).
  static void DropUnused(const std::vector<GstElement*>& elements);
  // Adds the chain (source first, RTP out of the last element) to the pipeline, links it to a new
  // webrtcbin sink pad whose transceiver sends only and offers codecPreferences (caps text), with
  // NACK when asked, and brings the elements to the pipeline's state. The elements stay in the
  // pipeline even when a link fails; false then.
  static bool Link(GstElement* pipeline,
                   GstElement* webrtcbin,
                   const std::vector<GstElement*>& chain,
                   const std::string& codecPreferences,
                   bool nack);
};

}  // namespace gst
}  // namespace rtc
