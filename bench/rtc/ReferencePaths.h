// What the send path of the WebRTC layer is judged against, run in the sending process of the
// benchmark on loopback with the same access units at the same frame rate:
//  - the bare GStreamer reference: appsrc -> rtph264pay (same MTU) -> srtpenc (a fixed key) ->
//    udpsink, the same work as the layer's path without webrtcbin, ICE and DTLS;
//  - the wire floor: each access unit cut into datagrams of the MTU, sent with one sendmmsg.
// Both are received by a plain UDP socket on a thread of the same process, whose CPU time is
// left out of the figures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// The datagram size of the layer's payloader.
constexpr unsigned kMtu = 1200;
// The layer's video payload type; the last packet of an access unit carries the marker bit.
constexpr int kVideoPayload = 96;

struct PathFigures {
  // Per measured access unit, from its hand-over: until its last packet enters the network sink
  // (before the sink sends anything of it), until the sink has handed it to the kernel (the
  // push into the sink has returned), and until it comes out of the far side's socket.
  std::vector<int64_t> intoSinkUs;
  std::vector<int64_t> sentUs;
  std::vector<int64_t> outOfFarSocketUs;
  double cpuMsPerFrame = 0;  // the sending side's threads only
  uint64_t packetsSent = 0;
  uint64_t packetsReceived = 0;
};

// clip: Annex B access units, the first a key frame; frame k of the run is clip[k] for the first
// pass and then loops over the delta frames, as the layer's replay encoder does. The first
// warmup frames are sent but not measured. False with *why when the path cannot be built.
bool RunBareReference(const std::vector<std::vector<uint8_t>>& clip,
                      int warmup,
                      int measured,
                      int fps,
                      PathFigures* out,
                      std::string* why);
bool RunWireFloor(const std::vector<std::vector<uint8_t>>& clip,
                  int warmup,
                  int measured,
                  int fps,
                  PathFigures* out,
                  std::string* why);

}  // namespace bench
