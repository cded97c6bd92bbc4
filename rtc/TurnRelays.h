// How many TURN relays the ICE layer under a peer connection takes, and how many a TURN server
// address costs. Not in libwebrtc, which takes every TURN server it is given.
//
// libnice (0.1.21) keeps at most NICE_CANDIDATE_MAX_TURN_SERVERS = 8 relays per component and
// refuses each further one with a warning on standard error ("cannot have more than 8 turn
// servers per component."). webrtcbin (1.22) gives every TURN address to the RTP component of
// each ICE stream (one stream for a connection that bundles all its media, as the server's do),
// walking a hash table: which addresses of too many are refused is chance, not their order.
// A "turn:" address without "?transport=" becomes two relays, UDP and TCP; with
// "?transport=udp" or "?transport=tcp" one; a "turns:" address one (TLS).
//
// rtc/tests/session/TurnRelayLimit_test.cc fails on any other GStreamer or libnice version, so
// that the figures are checked again.
//
// Any thread; pure.
#pragma once

#include <string>

namespace webrtc {

// The relays one connection's ICE layer takes.
constexpr int kMaxTurnRelays = 8;

// The relays the ICE layer makes for an ICE server address: 2, 1, or 0 for a STUN address or
// any other text. The address is not checked otherwise.
int TurnRelaysOf(const std::string& url);

}  // namespace webrtc
