// What the ICE layer under webrtcbin takes of TURN servers (rtc/TurnRelays.h): the versions the
// figures were read from, libnice's limit per component, and where a connection's allocations go
// on the wire when it is given more TURN servers than that.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <nice/agent.h>

#include <chrono>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "rtc/TurnRelays.h"
#include "rtc/tests/session/ServerSide.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/TurnAllocationRecorder.h"

namespace {

using testing_support::TurnAllocationRecorder;
using PC = webrtc::PeerConnectionInterface;

// libnice's warnings, from any thread, while it lives.
class NiceWarnings {
 public:
  NiceWarnings()
      : handler_(g_log_set_handler(
            "libnice",
            static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
            &NiceWarnings::Keep,
            this)) {}
  ~NiceWarnings() { g_log_remove_handler("libnice", handler_); }

  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }

 private:
  static void Keep(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
    auto* warnings = static_cast<NiceWarnings*>(self);
    std::lock_guard<std::mutex> hold(warnings->lock_);
    warnings->lines_.push_back(message);
  }

  guint handler_;
  std::mutex lock_;
  std::vector<std::string> lines_;
};

// The limit and the way webrtcbin hands TURN addresses to libnice were read from these versions;
// another may take more or fewer, or count them otherwise.
TEST(TurnRelayLimitTest, GStreamerAndLibniceAreTheVersionsTheLimitWasReadFrom) {
  guint major = 0, minor = 0, micro = 0, nano = 0;
  gst_version(&major, &minor, &micro, &nano);
  EXPECT_EQ(std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro),
            "1.22.0");
  EXPECT_STREQ(TOLVANE_LIBNICE_VERSION, "0.1.21");
  EXPECT_EQ(NICE_CANDIDATE_MAX_TURN_SERVERS, webrtc::kMaxTurnRelays);
}

// UDP and TCP relays count alike against one component's limit; past it libnice refuses each with
// a warning of its own.
TEST(TurnRelayLimitTest, AnIceComponentTakesItsRelaysAndRefusesTheNext) {
  NiceWarnings warnings;
  GMainContext* context = g_main_context_new();
  NiceAgent* agent = nice_agent_new(context, NICE_COMPATIBILITY_RFC5245);
  const guint stream = nice_agent_add_stream(agent, 1);
  ASSERT_GT(stream, 0u);
  auto relay = [&](int i) {
    return nice_agent_set_relay_info(
        agent, stream, 1, "192.0.2.1", 3478 + i, "user", "password",
        i % 2 == 0 ? NICE_RELAY_TYPE_TURN_UDP : NICE_RELAY_TYPE_TURN_TCP);
  };
  for (int i = 0; i < webrtc::kMaxTurnRelays; ++i)
    EXPECT_TRUE(relay(i)) << i;
  EXPECT_TRUE(warnings.lines().empty());
  EXPECT_FALSE(relay(webrtc::kMaxTurnRelays));
  const std::vector<std::string> lines = warnings.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("cannot have more than 8 turn servers per component."), std::string::npos)
      << lines[0];
  g_object_unref(agent);
  g_main_context_unref(context);
}

// Given more TURN addresses than the ICE layer takes, the connection gives it the first ones, as
// many relays as it takes, counted as it counts them: two for an address without a transport, one
// for one with it. Every relay given is allocated, on the wire, and nothing goes anywhere else.
TEST(TurnRelayLimitTest, AllocationsGoToTheFirstAddressesGiven) {
  if (!testing_support::InPrivateNetwork())
    GTEST_SKIP() << "no private network namespace";
  std::string error;
  TurnAllocationRecorder recorder;
  ASSERT_TRUE(recorder.Start("10.66.0", 7, 3478, &error)) << error;

  // Relays: 2, 2, 2, 1 (7), then 2 more would be 9: left out; 1 (8); then none is left.
  const char* suffix[] = {"", "", "", "?transport=udp", "", "?transport=tcp", "?transport=udp"};
  ServerSide::Options options;
  for (size_t i = 0; i < std::size(suffix); ++i) {
    PC::IceServer server;
    server.uri = "turn:10.66.0." + std::to_string(i + 1) + ":3478" + suffix[i];
    server.username = "user";
    server.password = "password";
    options.iceServers.push_back(server);
  }
  NiceWarnings warnings;
  using Traffic = TurnAllocationRecorder::Traffic;
  const std::set<std::string> wantUdp = {"10.66.0.1", "10.66.0.2", "10.66.0.3", "10.66.0.4"};
  const std::set<std::string> wantTcp = {"10.66.0.1", "10.66.0.2", "10.66.0.3", "10.66.0.6"};
  {
    ServerSide server(options);
    ASSERT_TRUE(server.Start());
    // Gathering starts with the offer; every relay given is allocated.
    EXPECT_TRUE(server.PumpUntil(
        [&] {
          const TurnAllocationRecorder::Seen seen = recorder.seen();
          return TurnAllocationRecorder::Allocated(seen, &Traffic::udpAllocates) == wantUdp &&
                 TurnAllocationRecorder::Allocated(seen, &Traffic::tcpAllocates) == wantTcp;
        },
        std::chrono::seconds(30)));
    server.Close();
  }
  // With the connection gone its ICE agent has closed its TCP connections: every allocation it
  // ever made is in.
  ASSERT_TRUE(recorder.WaitForConnectionsClosed(30000));
  const TurnAllocationRecorder::Seen seen = recorder.seen();
  EXPECT_EQ(TurnAllocationRecorder::Allocated(seen, &Traffic::udpAllocates), wantUdp);
  EXPECT_EQ(TurnAllocationRecorder::Allocated(seen, &Traffic::tcpAllocates), wantTcp);
  std::set<std::string> given = wantUdp;
  given.insert(wantTcp.begin(), wantTcp.end());
  // Nothing else: no datagram or connection to another host, none but allocations to these.
  EXPECT_EQ(TurnAllocationRecorder::Reached(seen), given);
  EXPECT_EQ(TurnAllocationRecorder::SentOtherThanAllocates(seen), std::set<std::string>());
  for (const std::string& line : warnings.lines())
    ADD_FAILURE() << "libnice: " << line;
}

}  // namespace
