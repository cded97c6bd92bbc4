// webrtcbin (1.22) puts each data channel's appsrc and appsink in a bin of its own that turns an
// error of either into the channel's close. That bin's message handler takes an error message
// over and never releases it. The message holds the appsrc, and the appsrc every message still
// queued on it, so all of it stays for the life of the process, once for each channel whose
// association failed under it: every client whose browser aborts the association (a page that
// closes its connection, a browser that goes) while the server still sends. The bin's handler is
// wrapped so that a message it kept is released once it has been handled.
#pragma once

typedef struct _GstElement GstElement;

namespace rtc {
namespace gst {

class ChannelErrorRelease {
 public:
  // Called for every element added inside a peer connection's pipeline (any thread). The first
  // channel bin seen wraps the handler of its type, once for the process, before any channel
  // bin can post (its elements start after it is added). On a GStreamer whose channel bin
  // releases the message itself the wrapper only passes it on; one whose bin has another type
  // is left as it is.
  static void OnElementAdded(GstElement* element);
};

}  // namespace gst
}  // namespace rtc
