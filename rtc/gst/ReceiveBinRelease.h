// webrtcbin (1.22) gives each transport a receive bin that holds its nicesrc's data back with a
// pad block until ICE connects. The bin sets up a new block whenever it is told to block, or to
// pass while ICE is not connected: by a watch on the ICE transport's state that is never
// disconnected, and by every description webrtcbin applies. Either can come after the bin has
// stopped and freed its block: the ICE checks fail while the connection closes, or an operation
// queued before the stop (the answer of a client that leaves at once) runs between the bin's stop
// and webrtcbin's own. The new block holds the bin, the bin its nicesrc, and the nicesrc the ICE
// agent with its sockets and event descriptors, for the life of the process.
#pragma once

typedef struct _GstElement GstElement;

namespace rtc {
namespace gst {

class ReceiveBinRelease {
 public:
  // Called right before the pipeline holding `webrtcbin` is stopped, on the thread that stops it
  // and never on one of webrtcbin's own. Waits (at most 5 s) for the operations webrtcbin has
  // queued, so none runs between the stops, and disconnects the receive bins' ICE state watches.
  // The caller queues no operation on `webrtcbin` after this. A GStreamer whose bins have other
  // types is left as it is.
  static void BeforeStop(GstElement* webrtcbin);
};

}  // namespace gst
}  // namespace rtc
