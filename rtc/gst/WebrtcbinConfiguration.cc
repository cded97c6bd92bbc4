/*
 * Apply sets the policies on webrtcbin and then calls ApplyIceServers; only if that succeeds does
 * it set transport options on webrtcbin's ICE object and its libnice agent. ApplyIceServers walks
 * every URL of every server in order and stops at the first bad one. It gives the first STUN URL
 * to stun-server and passes TURN URLs to add-turn-server while the relay budget lasts.
 */
#include "rtc/gst/WebrtcbinConfiguration.h"

#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <string>
#include <vector>

#include "rtc/Logging.h"
#include "rtc/TurnRelays.h"
#include "rtc/gst/IceServerUrl.h"

namespace rtc {
namespace gst {

using PC = webrtc::PeerConnectionInterface;

bool WebrtcbinConfiguration::Apply(const PC::RTCConfiguration& config, GstElement* webrtcbin) {
  // Any bundle policy other than max-bundle or max-compat falls to balanced, and any transport
  // type other than relay falls to all.
  g_object_set(
      webrtcbin, "bundle-policy",
      config.bundle_policy == PC::kBundlePolicyMaxBundle   ? GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE
      : config.bundle_policy == PC::kBundlePolicyMaxCompat ? GST_WEBRTC_BUNDLE_POLICY_MAX_COMPAT
                                                           : GST_WEBRTC_BUNDLE_POLICY_BALANCED,
      "ice-transport-policy",
      config.type == PC::kRelay ? GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY
                                : GST_WEBRTC_ICE_TRANSPORT_POLICY_ALL,
      nullptr);
  if (!ApplyIceServers(config, webrtcbin))
    return false;

  GObject* ice = nullptr;
  // g_object_get returns a reference to the ICE object, which is dropped at the end; without an
  // ICE object the options keep their defaults.
  g_object_get(webrtcbin, "ice-agent", &ice, nullptr);
  if (ice) {
    g_object_set(ice, "ice-tcp", config.tcp_candidate_policy == PC::kTcpCandidatePolicyEnabled,
                 nullptr);
    // The range is set only when both bounds are positive; a zero bound leaves both at their
    // defaults.
    if (config.port_allocator_config.min_port > 0 && config.port_allocator_config.max_port > 0) {
      g_object_set(ice, "min-rtp-port", static_cast<guint>(config.port_allocator_config.min_port),
                   "max-rtp-port", static_cast<guint>(config.port_allocator_config.max_port),
                   nullptr);
    }
    GObject* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    if (agent) {
      // Consent checks let libnice notice a vanished peer (as failed) on its own too.
      g_object_set(agent, "keepalive-conncheck", TRUE, nullptr);
      // No router is ever asked for a port mapping: UPnP discovery would cost every connection
      // about 15 sockets and a thread of its own for nothing.
      if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp"))
        g_object_set(agent, "upnp", FALSE, nullptr);
      g_object_unref(agent);
    }
    g_object_unref(ice);
  }
  return true;
}

bool WebrtcbinConfiguration::ApplyIceServers(const PC::RTCConfiguration& config,
                                             GstElement* webrtcbin) {
  bool stunSet = false;
  int index = 0;
  int relays = 0;
  int leftOut = 0;
  for (const PC::IceServer& server : config.servers) {
    std::vector<std::string> urls = server.urls;
    // The single uri field, when set, is tried before the urls list. index counts URLs from 1
    // across all servers, so the second URL of the second server is logged as 3 if the first
    // server has one.
    if (!server.uri.empty())
      urls.insert(urls.begin(), server.uri);
    for (const std::string& text : urls) {
      ++index;
      IceServerUrl url;
      std::string why;
      // The address text is not logged: it may carry anything the configuration holds.
      if (!IceServerUrl::Parse(text, &url, &why)) {
        RTC_LOG(LS_ERROR) << "ICE server " << index << " refused: " << why;
        return false;
      }
      if (url.IsTurn()) {
        if (server.username.empty() || server.password.empty()) {
          RTC_LOG(LS_ERROR) << "ICE server " << url.Redacted()
                            << " refused: TURN without user name or password";
          return false;
        }
        // Beyond its relays the ICE layer would refuse addresses at random: the first ones
        // given are kept.
        const int cost = webrtc::TurnRelaysOf(text);
        // A URL that would exceed the limit is skipped without ending the walk, so a later,
        // cheaper one can still fit. relays grows only by accepted URLs.
        if (relays + cost > webrtc::kMaxTurnRelays) {
          ++leftOut;
          continue;
        }
        relays += cost;
        gboolean ok = FALSE;
        const std::string full = url.ForWebrtcbin(server.username, server.password);
        g_signal_emit_by_name(webrtcbin, "add-turn-server", full.c_str(), &ok);
        // A refusal by webrtcbin is only logged, and its relays stay counted.
        if (!ok)
          RTC_LOG(LS_WARNING) << "webrtcbin did not take TURN server " << url.Redacted();
      } else if (!stunSet) {
        // STUN carries no credentials, hence the empty user name and password.
        g_object_set(webrtcbin, "stun-server", url.ForWebrtcbin("", "").c_str(), nullptr);
        stunSet = true;
      } else {
        RTC_LOG(LS_WARNING) << "only one STUN server is used; " << url.Redacted() << " ignored";
      }
    }
  }
  if (leftOut > 0) {
    RTC_LOG(LS_WARNING) << leftOut << " TURN server address(es) left out: the ICE layer takes "
                        << webrtc::kMaxTurnRelays << " relays";
  }
  return true;
}

}  // namespace gst
}  // namespace rtc
