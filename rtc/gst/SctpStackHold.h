// GStreamer's SCTP elements (1.22) start their bundled SCTP stack, with its "SCTP timer" thread,
// for the first association of the process and finish it when the last association goes.
// Finishing fails, and nothing reports it, while the stack still has the socket of an association
// just closed to free (the timer thread frees it a few milliseconds later, more under load): the
// stack stays up with its timer thread and no association. The next association starts the stack
// over and with it a second timer thread; the first ends only at the next finish that succeeds.
// A peer that leaves last thus leaves a thread of its data channel running until another peer's
// association comes and goes.
//
// One association held for the life of the process keeps the stack from ever finishing: one
// timer thread from the first peer on, whatever the peers do. The timer ticks every 10 ms, so
// the hold is taken with the first peer connection (GstPeerConnectionFactory), before that
// peer's own association can start, and never by a process that makes no peer.
//
// What this rests on was checked against GStreamer 1.22.0 (Debian 12): webrtcbin draws each
// association's id from 0 to 65534, and the SCTP elements count their associations, starting
// the stack at the first and finishing it when the count drops to none. SctpStackHoldTest fails
// on another GStreamer version until these are checked again.
#pragma once

namespace rtc {
namespace gst {

class SctpStackHold {
 public:
  // The GStreamer version the assumptions above were checked against.
  static constexpr unsigned kCheckedMajor = 1;
  static constexpr unsigned kCheckedMinor = 22;

  // Takes the hold once per process; later calls return the first call's result. GStreamer is
  // initialised. Any thread. False (logged) when GStreamer cannot make the association; the
  // stack then comes and goes with the peers' associations.
  static bool Take();
};

}  // namespace gst
}  // namespace rtc
