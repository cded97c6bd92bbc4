// What a peer connection's RTCConfiguration becomes on its webrtcbin: the bundle and ICE
// transport policies, the STUN server (webrtcbin takes one: the first is used, later ones are
// logged and ignored), the TURN servers with their credentials (in the order given while the ICE
// layer has relays left, rtc/TurnRelays.h: an address that does not fit is left out and a later
// one that fits, with "?transport=", may still take the last relay; one warning counts those left
// out, so that none is refused at random), and on the ICE agent the TCP
// candidate policy, the local port range and consent checks. Addresses are checked first
// (IceServerUrl); the logs name a server only in its redacted form. Called by the connection
// while it builds its pipeline, before the pipeline starts (any thread).
#pragma once

#include "rtc/PeerConnection.h"

typedef struct _GstElement GstElement;

namespace rtc {
namespace gst {

class WebrtcbinConfiguration {
 public:
  // False, with the reason logged, when a server address is refused or a TURN server comes
  // without its user name or password: the connection is not made then.
  static bool Apply(const webrtc::PeerConnectionInterface::RTCConfiguration& config,
                    GstElement* webrtcbin);

 private:
  static bool ApplyIceServers(const webrtc::PeerConnectionInterface::RTCConfiguration& config,
                              GstElement* webrtcbin);
};

}  // namespace gst
}  // namespace rtc
