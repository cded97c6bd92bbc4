// WebRTCConductor against the fake WebRTC layer: the ICE server list, the session's objects and
// offer, the client's description and candidates, the ICE state table, the cursor records once
// connected, the frame rate and the order of stopping.
#include "server/webrtc/WebRTCConductor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Log.h"
#include "rtc/TurnRelays.h"
#include "rtc/testing/FakePeerConnectionFactory.h"
#include "tests/support/FileText.h"
#include "tests/support/IsolatedRun.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

namespace Sarvon {
namespace {

using rtc::test::FakeDataChannel;
using rtc::test::FakePeerConnection;
using rtc::test::FakePeerConnectionFactory;
using PC = webrtc::PeerConnectionInterface;
using Bytes = std::vector<uint8_t>;

class RecordingObserver : public WebRTCConductorObserver {
 public:
  void OnLocalSdp(std::string type, std::string sdp) override { calls.push_back(type + " " + sdp); }
  void OnLocalCandidate(std::string candidate, int mline, std::string mid) override {
    calls.push_back("candidate " + std::to_string(mline) + " " + mid + " " + candidate);
  }
  void OnIceState(IceReport state) override { calls.push_back("ice " + std::to_string(state)); }
  void OnClientCommand(uint8_t a, uint8_t b, uint8_t c) override {
    calls.push_back("command " + std::to_string(a) + std::to_string(b) + std::to_string(c));
  }
  std::vector<std::string> calls;
};

const char kRemoteCandidate[] = "candidate:1 1 udp 2122260223 192.168.7.2 40001 typ host";
const char kRemoteCandidate2[] = "candidate:2 1 udp 2122260223 192.168.7.2 40002 typ host";

// A TURN host of a long list, hN.example, whose name resolves to 10.1.0.N.
std::string ListedHost(size_t n) {
  return "h" + std::to_string(n) + ".example";
}

// The names the tests' ICE servers have; any other does not resolve. Runs on the resolver's
// lookup threads, which may outlive the test, so it reads nothing that exit destroys.
bool TestLookup(const std::string& name, std::string* address) {
  struct Name {
    const char* name;
    const char* address;
  };
  static constexpr Name kNames[] = {{"stun.test", "192.0.2.1"},
                                    {"stun.example.org", "192.0.2.1"},
                                    {"a.example", "192.0.2.2"},
                                    {"b.example", "192.0.2.3"},
                                    {"v6.example", "2001:db8::3"}};
  for (const Name& known : kNames) {
    if (name == known.name) {
      *address = known.address;
      return true;
    }
  }
  for (size_t n = 0; n < 256; ++n) {
    if (name == ListedHost(n)) {
      *address = "10.1.0." + std::to_string(n);
      return true;
    }
  }
  return false;
}

std::string Answer() {
  std::string sdp = FakePeerConnection::DefaultOffer();
  return sdp;
}

class WebRTCConductorTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A machine of the suite's own: the screen size comes from its display state.
    static testing_support::TempFolder root("webrtc-conductor-");
    setenv("TOLVANE_PLATFORM_ROOT", root.path().c_str(), 1);
  }
  void SetUp() override {
    FakePeerConnectionFactory::Reset();
    IceSettings settings;
    settings.turnPassword = "secret";
    settings.stunServer = "stun.test";
    conductor_ = WebRTCConductor::Create(
        settings, [lookups = lookups_](const std::string& name, std::string* address) {
          {
            std::lock_guard<std::mutex> hold(lookups->lock);
            ++lookups->byName[name];
          }
          return TestLookup(name, address);
        });
    conductor_->SetObserver(&observer_);
    conductor_->SetVideoProcessor(nullptr);
  }
  void TearDown() override {
    conductor_->StopPeerConnection();
    FakePeerConnectionFactory::Reset();
  }

  FakePeerConnection* Start() {
    EXPECT_TRUE(conductor_->StartPeerConnection());
    auto factory = FakePeerConnectionFactory::Last();
    return factory ? factory->LastPeerConnection().get() : nullptr;
  }
  FakeDataChannel* Channel(FakePeerConnection* pc) { return pc->dataChannels().at(0).get(); }

  // Waits (bounded) until the conductor's resolver has an address for each name.
  bool Resolved(const std::vector<std::string>& names) {
    return testing_support::WaitUntil(
        [&] {
          for (const std::string& name : names) {
            std::string address;
            if (!conductor_->iceHostResolver().Find(name, &address))
              return false;
          }
          return true;
        },
        10000);
  }

  // Waits (bounded) until the channel has sent at least count messages.
  static bool WaitForSent(FakeDataChannel* channel, size_t count) {
    return testing_support::WaitUntil([&] { return channel->Sent().size() >= count; }, 10000, 1);
  }

  // How often the conductor's resolver has looked each name up.
  int Lookups(const std::string& name) {
    std::lock_guard<std::mutex> hold(lookups_->lock);
    return lookups_->byName[name];
  }

  // Shared with the lookup function: the resolver's lookup threads may call it after the test.
  struct LookupCounts {
    std::mutex lock;
    std::map<std::string, int> byName;
  };
  const std::shared_ptr<LookupCounts> lookups_ = std::make_shared<LookupCounts>();
  RecordingObserver observer_;
  std::unique_ptr<WebRTCConductor> conductor_;
};

// The servers carry numeric addresses; a name without one is left out and the session goes on
// with the others.
TEST(IceServerSettings, ServerList) {
  IceSettings settings;
  settings.turnUser = "user";
  settings.turnPassword = "pw";
  settings.stunServer = "stun.example.org";
  struct {
    std::vector<std::string> turnHosts;
    std::string stunServer;
    std::vector<std::string> uris;
  } cases[] = {
      {{}, "stun.example.org", {"stun:192.0.2.1:3478"}},
      {{}, "10.0.0.9", {"stun:10.0.0.9:3478"}},
      {{}, "[2001:db8::9]", {"stun:[2001:db8::9]:3478"}},
      {{}, "unknown.example", {}},
      // An empty stunServer is none (not "stun::3478", which the WebRTC layer refuses).
      {{}, "", {}},
      {{"a.example:3478", "10.0.0.1", "[2001:db8::1]:5349?transport=tcp",
        "v6.example?transport=udp"},
       "stun.example.org",
       {"turn:192.0.2.2:3478", "turn:10.0.0.1", "turn:[2001:db8::1]:5349?transport=tcp",
        "turn:[2001:db8::3]?transport=udp"}},
      {{"unknown.example:3478", "b.example"}, "stun.example.org", {"turn:192.0.2.3"}},
      // As many hosts as the ICE layer takes relays for (a host without a transport takes two,
      // UDP and TCP), the first ones; a host without an address makes room for the next.
      {{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"},
       "stun.example.org",
       {"turn:10.0.0.1", "turn:10.0.0.2", "turn:10.0.0.3", "turn:10.0.0.4"}},
      {{"unknown.example", "10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"},
       "stun.example.org",
       {"turn:10.0.0.1", "turn:10.0.0.2", "turn:10.0.0.3", "turn:10.0.0.4"}},
      {{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4?transport=udp", "10.0.0.5",
        "10.0.0.6?transport=tcp", "10.0.0.7?transport=udp"},
       "stun.example.org",
       {"turn:10.0.0.1", "turn:10.0.0.2", "turn:10.0.0.3", "turn:10.0.0.4?transport=udp",
        "turn:10.0.0.6?transport=tcp"}},
      {{"10.0.0.1?transport=udp", "10.0.0.2?transport=udp", "10.0.0.3?transport=udp",
        "10.0.0.4?transport=udp", "10.0.0.5?transport=udp", "10.0.0.6?transport=udp",
        "10.0.0.7?transport=udp", "10.0.0.8?transport=udp", "10.0.0.9?transport=udp"},
       "stun.example.org",
       {"turn:10.0.0.1?transport=udp", "turn:10.0.0.2?transport=udp", "turn:10.0.0.3?transport=udp",
        "turn:10.0.0.4?transport=udp", "turn:10.0.0.5?transport=udp", "turn:10.0.0.6?transport=udp",
        "turn:10.0.0.7?transport=udp", "turn:10.0.0.8?transport=udp"}},
      // No TURN host has an address: the session runs on STUN.
      {{"unknown.example"}, "stun.example.org", {"stun:192.0.2.1:3478"}},
  };
  for (const auto& c : cases) {
    settings.stunServer = c.stunServer;
    const auto servers = BuildIceServers(c.turnHosts, settings, TestLookup);
    std::vector<std::string> uris;
    for (const auto& server : servers) {
      uris.push_back(server.uri);
      const bool turn = server.uri.rfind("turn:", 0) == 0;
      EXPECT_EQ(server.username, turn ? "user" : "") << server.uri;
      EXPECT_EQ(server.password, turn ? "pw" : "") << server.uri;
    }
    EXPECT_EQ(uris, c.uris) << "stunServer " << c.stunServer;
  }

  // No password: the TURN servers are left out and the session runs on STUN.
  settings.turnPassword.clear();
  settings.stunServer = "stun.example.org";
  const auto servers = BuildIceServers({"a.example"}, settings, TestLookup);
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].uri, "stun:192.0.2.1:3478");
}

TEST(IceServerSettings, MediaPortsIsARangeOfUnprivilegedPorts) {
  const struct {
    const char* text;
    int first;  // 0: refused
    int last;
  } cases[] = {{"50000-50099", 50000, 50099},
               {" 1024 - 65535 ", 1024, 65535},
               {"40000-40000", 40000, 40000},
               {"50099-50000", 0, 0},
               {"1023-2000", 0, 0},
               {"60000-65536", 0, 0},
               {"50000", 0, 0},
               {"50000-", 0, 0},
               {"-50000", 0, 0},
               {"50000-50099x", 0, 0},
               {"5e4-6e4", 0, 0},
               {"0000050000-50001", 0, 0},
               {"", 0, 0}};
  for (const auto& c : cases) {
    int first = 0;
    int last = 0;
    EXPECT_EQ(ParseMediaPorts(c.text, &first, &last), c.first != 0) << c.text;
    EXPECT_EQ(first, c.first) << c.text;
    EXPECT_EQ(last, c.last) << c.text;
  }
}

// A mediaPorts that is not a range is named with its value in the server's log, so that a
// firewall opened for that range alone explains itself.
TEST(IceServerSettings, ABadMediaPortsIsNamedInTheLog) {
  ISOLATED_TEST();
  const std::string dir = testing_support::IsolatedFolder();
  ASSERT_EQ(mkdir((dir + "/log").c_str(), 0755), 0);
  std::ofstream(dir + "/Server.ini") << "[config]\nmediaPorts=70000-1\n";
  InitLog();
  const IceSettings settings = IceSettingsFromServerIni();
  EXPECT_EQ(settings.minPort, 0);
  EXPECT_EQ(settings.maxPort, 0);
  const std::string log = testing_support::ReadFileText(LogFilePath());
  EXPECT_NE(log.find("[WARN]mediaPorts=70000-1 is not a range such as 50000-50099: any port."),
            std::string::npos)
      << log;
}

TEST(IceServerSettings, TurnHostsValidated) {
  struct {
    const char* host;
    bool ok;
  } cases[] = {{"turn.example.com", true},
               {"turn.example.com:3478", true},
               {"1.2.3.4:65535?transport=udp", true},
               {"[::1]", true},
               {"[2001:db8::1]:3478?transport=tcp", true},
               {"[::ffff:192.0.2.1]", true},
               {"[1.2.3.4]", false},
               {"[1.2.3.4]:3478", false},
               {"[:::::]", false},
               {"[2001:db8::1::2]", false},
               {"[]", false},
               {"[fe80::1%eth0]", false},
               {"", false},
               {":3478", false},
               {"host:0", false},
               {"host:65536", false},
               {"host:34x", false},
               {"user:pw@host", false},
               {"host/path", false},
               {"host?transport=sctp", false},
               {"host 1", false},
               {"[::1", false},
               {"[zz::1]", false},
               {"host\r\nx", false}};
  for (const auto& c : cases)
    EXPECT_EQ(IsValidTurnHost(c.host), c.ok) << c.host;
}

TEST_F(WebRTCConductorTest, TurnListKeepsOrderIgnoresRepeatsAndRefusesMalformedHosts) {
  conductor_->AddTurnServer("b.example");
  conductor_->AddTurnServer("a.example:3478");
  conductor_->AddTurnServer("b.example");
  conductor_->AddTurnServer("evil.example?x=1");
  EXPECT_EQ(conductor_->turnServers(), (std::vector<std::string>{"b.example", "a.example:3478"}));

  // The hosts' names are looked up as they arrive; the peer is given their addresses.
  ASSERT_TRUE(Resolved({"a.example", "b.example"}));
  FakePeerConnection* pc = Start();
  ASSERT_NE(pc, nullptr);
  const auto& servers = pc->config().servers;
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0].uri, "turn:192.0.2.3");
  EXPECT_EQ(servers[1].uri, "turn:192.0.2.2:3478");
  EXPECT_EQ(servers[1].username, "kemroduser");
  EXPECT_EQ(servers[1].password, "secret");
}

std::vector<std::string> ListedHosts(size_t first, size_t end) {
  std::vector<std::string> hosts;
  for (size_t i = first; i < end; ++i)
    hosts.push_back(ListedHost(i));
  return hosts;
}

std::vector<std::string> GivenUris(FakePeerConnection* pc) {
  std::vector<std::string> uris;
  for (const auto& server : pc->config().servers)
    uris.push_back(server.uri);
  return uris;
}

// Lists from the agent come at will: a full list keeps the hosts named last, the latest list's
// first in its order, and a peer is given the newest of them, as many as its ICE layer takes. The
// names of the hosts that dropped out are no longer looked up (the resolver holds no more names
// than the STUN server and the list use, or the newest would never resolve).
TEST_F(WebRTCConductorTest, APeerIsGivenTheHostsOfTheLatestList) {
  conductor_->AddTurnServers(ListedHosts(0, 40));  // longer than the list: its first hosts
  EXPECT_EQ(conductor_->turnServers(), ListedHosts(0, WebRTCConductor::kMaxTurnServers));
  conductor_->AddTurnServers(ListedHosts(40, 45));
  std::vector<std::string> kept = ListedHosts(40, 45);
  for (const std::string& host : ListedHosts(0, WebRTCConductor::kMaxTurnServers - 5))
    kept.push_back(host);
  EXPECT_EQ(conductor_->turnServers(), kept);

  ASSERT_TRUE(Resolved(kept));
  std::string address;
  EXPECT_FALSE(conductor_->iceHostResolver().Find(ListedHost(31), &address));
  FakePeerConnection* pc = Start();
  ASSERT_NE(pc, nullptr);
  // Each host takes a UDP and a TCP relay of the ICE layer's.
  EXPECT_EQ(GivenUris(pc), (std::vector<std::string>{"turn:10.1.0.40", "turn:10.1.0.41",
                                                     "turn:10.1.0.42", "turn:10.1.0.43"}));
  EXPECT_EQ(static_cast<int>(pc->config().servers.size()) * 2, webrtc::kMaxTurnRelays);
}

// A full list drops the hosts not named for longest, never one of the list it applies, and a host
// named again moves up without being looked up afresh: its name is looked up once.
TEST_F(WebRTCConductorTest, AFullListDropsTheHostsNotNamedForLongest) {
  const std::vector<std::string> current = {"a.example", "b.example", "10.2.0.3", "10.2.0.4"};
  auto with = [&](size_t first, size_t end) {
    std::vector<std::string> list = current;
    for (const std::string& host : ListedHosts(first, end))
      list.push_back(host);
    return list;
  };
  conductor_->AddTurnServers(current);
  conductor_->AddTurnServers(with(0, 14));
  conductor_->AddTurnServers(with(14, 28));
  conductor_->AddTurnServers(current);
  ASSERT_TRUE(Resolved({"a.example", "b.example"}));
  conductor_->AddTurnServers(with(100, 101));
  std::vector<std::string> kept = with(100, 101);
  for (const std::string& host : ListedHosts(14, 28))
    kept.push_back(host);
  for (const std::string& host : ListedHosts(0, 13))
    kept.push_back(host);
  EXPECT_EQ(conductor_->turnServers(), kept);
  // The same list again changes nothing.
  conductor_->AddTurnServers(with(100, 101));
  EXPECT_EQ(conductor_->turnServers(), kept);

  // Every lookup the lists made due has started once a name wanted after them is resolved: the
  // resolver's thread starts all due lookups in one pass, in the names' order, and this name
  // comes after those counted here. Those still running are waited for.
  IceHostResolver& resolver = conductor_->iceHostResolver();
  resolver.Want(ListedHost(200));
  ASSERT_TRUE(Resolved({ListedHost(200)}));
  ASSERT_TRUE(testing_support::WaitUntil(
      [&] { return !resolver.Looking("a.example") && !resolver.Looking("b.example"); }, 10000));
  EXPECT_EQ(Lookups("a.example"), 1);
  EXPECT_EQ(Lookups("b.example"), 1);
  std::string address;
  EXPECT_TRUE(resolver.Find("a.example", &address));
  FakePeerConnection* pc = Start();
  ASSERT_NE(pc, nullptr);
  EXPECT_EQ(GivenUris(pc), (std::vector<std::string>{"turn:192.0.2.2", "turn:192.0.2.3",
                                                     "turn:10.2.0.3", "turn:10.2.0.4"}));
}

// A dropped host's name stays looked up while the STUN server or a kept host uses it.
TEST_F(WebRTCConductorTest, ADroppedHostsNameStaysWhileAnotherServerUsesIt) {
  ASSERT_TRUE(Resolved({"stun.test"}));
  conductor_->AddTurnServer("stun.test:3478");
  conductor_->AddTurnServer("a.example:3478");
  conductor_->AddTurnServer("a.example:5349");
  for (size_t i = 0; i < WebRTCConductor::kMaxTurnServers - 1; ++i)
    conductor_->AddTurnServer(ListedHost(i));
  ASSERT_EQ(conductor_->turnServers().back(), "a.example:5349");
  EXPECT_TRUE(Resolved({"stun.test", "a.example"}));
}

TEST_F(WebRTCConductorTest, MediaPortsReachThePeerConnection) {
  IceSettings settings;
  settings.minPort = 50000;
  settings.maxPort = 50099;
  conductor_ = WebRTCConductor::Create(settings, TestLookup);
  conductor_->SetObserver(&observer_);
  conductor_->SetVideoProcessor(nullptr);
  FakePeerConnection* pc = Start();
  ASSERT_NE(pc, nullptr);
  EXPECT_EQ(pc->config().port_allocator_config.min_port, 50000);
  EXPECT_EQ(pc->config().port_allocator_config.max_port, 50099);
}

TEST_F(WebRTCConductorTest, StartMakesTheSessionAndTheOfferGoesOutWithVideoLimits) {
  ASSERT_TRUE(Resolved({"stun.test"}));  // looked up from the conductor's start on
  FakePeerConnection* pc = Start();
  ASSERT_NE(pc, nullptr);
  const auto& config = pc->config();
  EXPECT_EQ(config.bundle_policy, PC::kBundlePolicyMaxBundle);
  EXPECT_EQ(config.rtcp_mux_policy, PC::kRtcpMuxPolicyRequire);
  EXPECT_EQ(config.ice_candidate_pool_size, 2);
  EXPECT_EQ(config.enable_dtls_srtp, std::optional<bool>(true));
  EXPECT_EQ(config.port_allocator_config.min_port, 0);  // any port without mediaPorts
  ASSERT_EQ(config.servers.size(), 1u);
  EXPECT_EQ(config.servers[0].uri, "stun:192.0.2.1:3478");

  ASSERT_EQ(pc->dataChannels().size(), 1u);
  EXPECT_EQ(Channel(pc)->label(), "option_label");
  EXPECT_FALSE(Channel(pc)->init().ordered);
  EXPECT_EQ(Channel(pc)->init().maxRetransmits, 0);

  auto senders = pc->GetSenders();
  ASSERT_EQ(senders.size(), 2u);
  EXPECT_EQ(senders[0]->track()->id(), "audio_label");
  EXPECT_EQ(senders[1]->track()->id(), "video_label");
  EXPECT_EQ(senders[1]->stream_ids(), (std::vector<std::string>{"stream_id"}));
  auto* source = static_cast<DXGITrackSourceDevice*>(
      static_cast<webrtc::VideoTrackInterface*>(senders[1]->track().get())->GetSource());
  EXPECT_TRUE(source->capture()->running());
  EXPECT_EQ(source->capture()->fps(), 30);  // no Server.ini: videomode 2
  EXPECT_EQ(pc->createOfferCalls(), 1);

  pc->CompleteOffer();
  ASSERT_EQ(observer_.calls.size(), 1u);
  EXPECT_EQ(observer_.calls[0], "offer " + FakePeerConnection::DefaultOffer());
  EXPECT_NE(pc->local_description(), nullptr);
  auto video = senders[1]->GetParameters().encodings.at(0);
  EXPECT_EQ(video.max_bitrate_bps, std::optional<int>(20000000));
  EXPECT_EQ(video.min_bitrate_bps, std::optional<int>(9000000));
  EXPECT_EQ(video.max_framerate, std::optional<double>(500));
  auto audio = senders[0]->GetParameters().encodings.at(0);
  EXPECT_FALSE(audio.max_bitrate_bps.has_value());
}

TEST_F(WebRTCConductorTest, FailedFactoryFailsTheStartAndARestartStopsTheRunningSession) {
  FakePeerConnectionFactory::FailNextFactory();
  EXPECT_FALSE(conductor_->StartPeerConnection());
  EXPECT_EQ(FakePeerConnectionFactory::Created(), 0);

  // Held here: the fake's registry lets go of a factory (and its connections) at the next one.
  rtc::scoped_refptr<FakePeerConnection> first(Start());
  ASSERT_NE(first, nullptr);
  rtc::scoped_refptr<FakeDataChannel> firstChannel(Channel(first.get()));
  first->SimulateIceConnectionState(PC::kIceConnectionConnected);
  ASSERT_TRUE(conductor_->connected());
  // A start without a stop: the running session goes first, then a new one is made.
  FakePeerConnection* second = Start();
  EXPECT_TRUE(first->closed());
  EXPECT_EQ(firstChannel->closeCalls(), 1);
  EXPECT_FALSE(conductor_->connected());
  EXPECT_NE(second, first.get());
  EXPECT_EQ(second->GetSenders().size(), 2u);
  EXPECT_EQ(FakePeerConnectionFactory::Created(), 2);
}

TEST_F(WebRTCConductorTest, AddSdpResults) {
  EXPECT_EQ(conductor_->AddSdp(Answer(), "answer"), 0);  // no peer connection
  FakePeerConnection* pc = Start();
  ASSERT_NE(pc, nullptr);
  EXPECT_EQ(conductor_->AddSdp(Answer(), "reply"), 0);
  EXPECT_EQ(conductor_->AddSdp("v=0\r\nnot a description", "answer"), 0);
  EXPECT_EQ(pc->remote_description(), nullptr);
  EXPECT_EQ(conductor_->AddSdp(Answer(), "answer"), 1);
  EXPECT_NE(pc->remote_description(), nullptr);
}

TEST_F(WebRTCConductorTest, RemoteCandidatesQueueUntilTheAnswerThenApplyInOrder) {
  EXPECT_EQ(conductor_->AddRemoteCandidate("nonsense", 0, "audio0"), 0);
  EXPECT_EQ(conductor_->AddRemoteCandidate(kRemoteCandidate, 0, "audio0"), 1);  // no session yet
  FakePeerConnection* pc = Start();
  ASSERT_NE(pc, nullptr);
  // The start cleared what came before it.
  EXPECT_EQ(conductor_->queuedRemoteCandidates(), 0u);
  EXPECT_EQ(conductor_->AddRemoteCandidate(kRemoteCandidate, 0, "audio0"), 1);
  EXPECT_EQ(conductor_->AddRemoteCandidate(kRemoteCandidate2, 0, "audio0"), 1);
  EXPECT_EQ(conductor_->queuedRemoteCandidates(), 2u);
  EXPECT_TRUE(pc->appliedCandidates().empty());

  pc->SetAutoComplete(false);
  ASSERT_EQ(conductor_->AddSdp(Answer(), "answer"), 1);
  pc->CompleteSetRemote(false, "refused");
  EXPECT_EQ(conductor_->queuedRemoteCandidates(), 2u);  // a failed answer applies nothing
  ASSERT_EQ(conductor_->AddSdp(Answer(), "answer"), 1);
  pc->CompleteSetRemote(true);
  EXPECT_EQ(conductor_->queuedRemoteCandidates(), 0u);
  EXPECT_EQ(pc->appliedCandidates(),
            (std::vector<std::string>{kRemoteCandidate, kRemoteCandidate2}));

  // With the answer set, candidates apply at once; a refused one gives 0.
  EXPECT_EQ(conductor_->AddRemoteCandidate(kRemoteCandidate, 0, "audio0"), 1);
  EXPECT_EQ(pc->appliedCandidates().size(), 3u);
  pc->SetAddIceCandidateResult(false);
  EXPECT_EQ(conductor_->AddRemoteCandidate(kRemoteCandidate2, 0, "audio0"), 0);
}

TEST_F(WebRTCConductorTest, CandidatesBeyondTheQueuesBoundAreRefused) {
  FakePeerConnection* pc = Start();
  for (size_t i = 0; i < RemoteCandidateQueue::kMaxWaiting; ++i)
    ASSERT_EQ(conductor_->AddRemoteCandidate(kRemoteCandidate, 0, "audio0"), 1) << i;
  EXPECT_EQ(conductor_->AddRemoteCandidate(kRemoteCandidate2, 0, "audio0"), 0);
  EXPECT_EQ(conductor_->queuedRemoteCandidates(), RemoteCandidateQueue::kMaxWaiting);
  ASSERT_EQ(conductor_->AddSdp(Answer(), "answer"), 1);
  EXPECT_EQ(pc->appliedCandidates().size(), RemoteCandidateQueue::kMaxWaiting);
  EXPECT_EQ(conductor_->AddRemoteCandidate(kRemoteCandidate2, 0, "audio0"), 1);
}

TEST_F(WebRTCConductorTest, QueuedCandidatesDoNotReachTheNextClient) {
  Start();
  conductor_->AddRemoteCandidate(kRemoteCandidate, 0, "audio0");
  conductor_->StopPeerConnection();
  EXPECT_EQ(conductor_->queuedRemoteCandidates(), 0u);
  FakePeerConnection* pc = Start();
  ASSERT_EQ(conductor_->AddSdp(Answer(), "answer"), 1);
  EXPECT_TRUE(pc->appliedCandidates().empty());
}

TEST_F(WebRTCConductorTest, LocalCandidatesFilteredAndTablesClearedPerSession) {
  FakePeerConnection* pc = Start();
  pc->SimulateLocalCandidate("video0", 0,
                             "candidate:1 1 udp 2122 fe80::1 5000 typ host network-id 1");
  pc->SimulateLocalCandidate("video0", 0,
                             "candidate:1 1 udp 2122 192.168.1.10 5000 typ host network-id 1");
  pc->SimulateLocalCandidate("video0", 0,
                             "candidate:2 1 udp 1686 a%b 0 typ srflx raddr 0.0.0.0 rport 0 "
                             "network-id 1");
  EXPECT_EQ(
      observer_.calls,
      (std::vector<std::string>{
          "candidate 0 video0 candidate:1 1 udp 2122 192.168.1.10 5000 typ host network-id 1"}));

  // The next client's relay candidate releases nothing of the first session.
  observer_.calls.clear();
  pc = Start();
  const std::string relay =
      "candidate:3 1 udp 4188 203.0.113.7 6000 typ relay raddr 198.51.100.2 rport 4000 "
      "network-id 1";
  pc->SimulateLocalCandidate("video0", 0, relay);
  EXPECT_EQ(observer_.calls, (std::vector<std::string>{"candidate 0 video0 " + relay}));
}

// The ICE states in order and what the observer hears; connected tells whether the session
// counts as connected afterwards.
struct IceCase {
  const char* name;
  std::vector<PC::IceConnectionState> states;
  std::vector<std::string> calls;
  bool connected;
};

void PrintTo(const IceCase& c, std::ostream* os) {
  *os << c.name;
}

class IceStateTable : public WebRTCConductorTest, public testing::WithParamInterface<IceCase> {};

TEST_P(IceStateTable, Reports) {
  FakePeerConnection* pc = Start();
  ASSERT_NE(pc, nullptr);
  for (auto state : GetParam().states)
    pc->SimulateIceConnectionState(state);
  EXPECT_EQ(observer_.calls, GetParam().calls);
  EXPECT_EQ(conductor_->connected(), GetParam().connected);
}

INSTANTIATE_TEST_SUITE_P(
    States,
    IceStateTable,
    testing::Values(IceCase{"ConnectedOnce",
                            {PC::kIceConnectionChecking, PC::kIceConnectionConnected},
                            {"ice 0"},
                            true},
                    IceCase{"SecondConnectedAndCompletedCountNothing",
                            {PC::kIceConnectionConnected, PC::kIceConnectionCompleted,
                             PC::kIceConnectionChecking, PC::kIceConnectionConnected},
                            {"ice 0"},
                            true},
                    IceCase{"Disconnected",
                            {PC::kIceConnectionConnected, PC::kIceConnectionDisconnected},
                            {"ice 0", "ice 1"},
                            false},
                    IceCase{"FailedIsOnlyLoggedAndRearmsTheLatch",
                            {PC::kIceConnectionConnected, PC::kIceConnectionFailed,
                             PC::kIceConnectionConnected},
                            {"ice 0", "ice 0"},
                            true},
                    IceCase{"ClosedRearmsTheLatch",
                            {PC::kIceConnectionConnected, PC::kIceConnectionClosed,
                             PC::kIceConnectionConnected},
                            {"ice 0", "ice 0"},
                            true},
                    IceCase{"NewCheckingCompletedAlone",
                            {PC::kIceConnectionNew, PC::kIceConnectionChecking,
                             PC::kIceConnectionCompleted},
                            {},
                            false}),
    [](const testing::TestParamInfo<IceCase>& info) { return std::string(info.param.name); });

TEST_F(WebRTCConductorTest, ConnectedSessionSendsCursorRecordsAndStopEndsThem) {
  FakePeerConnection* pc = Start();
  FakeDataChannel* channel = Channel(pc);
  channel->SimulateState(webrtc::DataChannelInterface::kOpen);
  conductor_->SetCursorHidden(true);  // not connected: nothing sent
  conductor_->SetCursorHidden(false);
  EXPECT_TRUE(channel->Sent().empty());

  pc->SimulateIceConnectionState(PC::kIceConnectionConnected);
  ASSERT_TRUE(WaitForSent(channel, 2));
  // Without a cursor library every capture fails: the cleared frame goes out.
  auto first = channel->Sent()[0];
  EXPECT_TRUE(first.binary);
  EXPECT_EQ(Bytes(first.data.data(), first.data.data() + first.size()), Bytes(13, 0));

  conductor_->SetCursorHidden(true);
  conductor_->StopPeerConnection();
  const size_t sent = channel->Sent().size();
  bool hiddenSeen = false;
  for (const auto& buffer : channel->Sent())
    hiddenSeen |= Bytes(buffer.data.data(), buffer.data.data() + buffer.size()) ==
                  Bytes{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(hiddenSeen);
  EXPECT_FALSE(conductor_->connected());
  EXPECT_EQ(channel->closeCalls(), 1);
  EXPECT_TRUE(pc->closed());
  // The stop joined the cursor thread: nothing is sent after it.
  pc->SimulateIceConnectionState(PC::kIceConnectionDisconnected);
  EXPECT_EQ(channel->Sent().size(), sent);
  conductor_->SetCursorHidden(false);
}

TEST_F(WebRTCConductorTest, ClientMessagesReachTheObserver) {
  FakePeerConnection* pc = Start();
  Channel(pc)->SimulateMessage({9, 9, 9, 1, 2, 3});
  Channel(pc)->SimulateMessage({9, 9, 8, 1, 2, 3});  // an input record; no input library here
  EXPECT_EQ(observer_.calls, (std::vector<std::string>{"command 123"}));
}

TEST_F(WebRTCConductorTest, AudioFramesReachTheSessionsAudioPipelineOnly) {
  const Bytes pcm(1920, 7);                           // 480 stereo 16-bit samples
  conductor_->OnAudioFrame(48000, 1920, pcm.data());  // no session: dropped
  Start();
  auto factory = FakePeerConnectionFactory::Last();
  conductor_->OnAudioFrame(48000, 1920, pcm.data());
  auto blocks = factory->audioTransport().blocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].samples, 480u);
  EXPECT_EQ(blocks[0].rate, 48000u);
  EXPECT_EQ(blocks[0].bytes, pcm);
  conductor_->StopPeerConnection();
  conductor_->OnAudioFrame(48000, 1920, pcm.data());
  EXPECT_EQ(factory->audioTransport().blocks().size(), 1u);
}

TEST_F(WebRTCConductorTest, ChangeFpsAndStop) {
  conductor_->ChangeFPS(30);  // before any session: logged, nothing else
  FakePeerConnection* pc = Start();
  auto* source = static_cast<DXGITrackSourceDevice*>(
      static_cast<webrtc::VideoTrackInterface*>(pc->GetSenders()[1]->track().get())->GetSource());
  rtc::scoped_refptr<DXGITrackSourceDevice> keep(source);
  conductor_->ChangeFPS(0);
  conductor_->ChangeFPS(-5);
  EXPECT_EQ(source->capture()->fps(), 30);
  conductor_->ChangeFPS(60);
  EXPECT_EQ(source->capture()->fps(), 60);

  conductor_->StopPeerConnection();
  EXPECT_FALSE(source->capture()->running());
  EXPECT_TRUE(pc->closed());
  EXPECT_EQ(Channel(pc)->closeCalls(), 1);
  conductor_->ChangeFPS(30);  // after the stop the source is gone: no change reaches it
  EXPECT_EQ(source->capture()->fps(), 60);
  conductor_->StopPeerConnection();  // a second stop finds nothing to do
  EXPECT_EQ(Channel(pc)->closeCalls(), 1);
}

}  // namespace
}  // namespace Sarvon
