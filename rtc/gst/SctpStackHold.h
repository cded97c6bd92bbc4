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
// timer thread from the start, whatever the peers do.
#pragma once

namespace rtc {
namespace gst {

class SctpStackHold {
 public:
  // Takes the hold once per process; later calls return the first call's result. GStreamer is
  // initialised. Any thread. False (logged) when GStreamer cannot make the association; the
  // stack then comes and goes with the peers' associations.
  static bool Take();
};

}  // namespace gst
}  // namespace rtc
