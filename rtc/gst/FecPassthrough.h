// webrtcbin puts a FEC encoder (rtpulpfecenc ! rtpredenc) behind each sending transceiver, even
// when no FEC or RED is negotiated and both elements only pass packets through. rtpulpfecenc has
// no list input, so the payloader's packet list of a whole access unit is split there into single
// buffers, and every element after it (funnel, RTP session, retransmission sender, SRTP, ICE
// sink) then runs once per packet instead of once per access unit. While both elements pass
// through, a probe on the encoder's input hands each list straight to what follows rtpredenc:
// the same packets, in the same order, as one push. Once FEC or RED is switched on the probe
// leaves the lists to the elements.
#pragma once

typedef struct _GstElement GstElement;

namespace rtc {
namespace gst {

class FecPassthrough {
 public:
  // Called for every element added inside a peer connection's pipeline (any thread); attaches
  // the probe when the element is an rtpulpfecenc. The probe runs on the streaming thread of the
  // video branch and lives as long as the element.
  static void OnElementAdded(GstElement* element);
};

}  // namespace gst
}  // namespace rtc
