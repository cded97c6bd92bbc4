// webrtcbin to webrtcbin over the private namespace's addresses.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include "platform/ThreadMessageQueue.h"

#include <future>
#include <sstream>

#include "GstAnswerer.h"
#include "MediaProbes.h"
#include "ServerSide.h"
#include "rtc/HostNameCandidateDrops.h"
#include "rtc/Logging.h"
#include "rtc/gst/GstPeerConnection.h"
#include "rtc/gst/GstRuntime.h"
#include "tests/support/EventLog.h"
#include "tests/support/NetworkNamespace.h"

namespace {

using std::chrono::milliseconds;
using PC = webrtc::PeerConnectionInterface;

// A step of a session (the offer, the answer applied, the channel open, the first frames) takes
// well under a second on a quiet machine. The bound only catches a step that never comes, with
// room for a loaded machine under the sanitizers.
constexpr milliseconds kStep(30000);

class StatsCallback : public webrtc::RTCStatsCollectorCallback {
 public:
  void OnStatsDelivered(const rtc::scoped_refptr<const webrtc::RTCStatsReport>& report) override {
    json = report->ToJson();
    thread = platform::GetCurrentThreadId();
  }
  std::string json;
  platform::ThreadId thread = 0;
};

bool Contains(const std::vector<int>& v, int x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

// What the two sides have seen, for the message of a failed wait.
std::string Describe(ServerSide& server, GstAnswerer& client) {
  std::string text = std::to_string(client.videoFrames) + " frames and " +
                     std::to_string(client.audioBuffers) + " audio buffers decoded, ICE states " +
                     ::testing::PrintToString(server.iceStates);
  if (auto* encoder = server.encoders ? server.encoders->last.load() : nullptr) {
    text += ", encoder: " + std::to_string(encoder->encodeCalls()) + " calls, " +
            std::to_string(encoder->delivered()) + " delivered, " +
            std::to_string(encoder->keyRequests()) + " key frames";
  } else {
    text += ", no encoder";
  }
  return text;
}

// Runs the server side's queue until the object behind the weak reference is gone.
bool Finalised(ServerSide& server, GWeakRef* ref) {
  return server.PumpUntil(
      [ref] {
        GObject* alive = static_cast<GObject*>(g_weak_ref_get(ref));
        if (alive)
          g_object_unref(alive);
        return alive == nullptr;
      },
      kStep);
}

class LoopbackSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::InPrivateNetwork())
      GTEST_SKIP() << "no private network namespace";
  }

  // Offer, answer and candidates between the two sides; the answerer's callbacks come on
  // GStreamer threads and are posted to the server side's thread.
  // dropFirstKeyFrame: the first access unit never leaves the server (see DropFirstAccessUnit).
  void Connect(ServerSide& server, GstAnswerer& client, bool dropFirstKeyFrame = false) {
    const platform::ThreadId main = platform::GetCurrentThreadId();
    server.onLocalCandidate = [&client](const std::string& c, const std::string&, int mline) {
      client.AddCandidate(static_cast<unsigned>(mline), c);
    };
    client.onAnswer = [main, &server](const std::string& sdp) {
      platform::PostThreadTask(main, [&server, sdp] { server.SetAnswer(sdp); });
    };
    client.onCandidate = [main, &server](unsigned mline, const std::string& c) {
      platform::PostThreadTask(
          main, [&server, mline, c] { server.AddRemoteCandidate("", static_cast<int>(mline), c); });
    };
    ASSERT_TRUE(server.Start());
    if (dropFirstKeyFrame)
      DropFirstAccessUnit(static_cast<rtc::gst::GstPeerConnection*>(server.pc.get())->webrtcbin());
    ASSERT_TRUE(server.PumpUntil([&] { return !server.offer.empty(); }, kStep))
        << server.remoteError;
    client.SetOffer(server.offer);
    ASSERT_TRUE(server.PumpUntil([&] { return server.remoteSet; }, kStep)) << server.remoteError;
    ASSERT_TRUE(server.PumpUntil([&] { return server.channelOpen && client.channelOpen; }, kStep));
  }
};

TEST_F(LoopbackSessionTest, MediaDataChannelAndKeyFramesFlow) {
  ServerSide::Options options;
  ServerSide server(options);
  GstAnswerer client;
  ASSERT_NO_FATAL_FAILURE(Connect(server, client, /*dropFirstKeyFrame=*/true));

  // The offer is what the server promises: H.264 42e01f mode 1 with NACK/PLI/FIR, Opus, SCTP.
  EXPECT_NE(server.offer.find("profile-level-id=42e01f"), std::string::npos) << server.offer;
  EXPECT_NE(server.offer.find("packetization-mode=1"), std::string::npos);
  EXPECT_NE(server.offer.find("nack pli"), std::string::npos);
  EXPECT_NE(server.offer.find("ccm fir"), std::string::npos);
  EXPECT_NE(server.offer.find("m=application"), std::string::npos);
  EXPECT_NE(server.offer.find("OPUS/48000/2"), std::string::npos);

  // Connected is reported before completed, once.
  ASSERT_TRUE(Contains(server.iceStates, PC::kIceConnectionConnected));
  EXPECT_EQ(
      std::count(server.iceStates.begin(), server.iceStates.end(), PC::kIceConnectionConnected), 1);

  ASSERT_TRUE(server.PumpUntil(
      [&] { return client.videoFrames >= 20 && client.audioBuffers >= 20; }, kStep))
      << Describe(server, client);
  EXPECT_EQ(client.width, options.width);
  EXPECT_EQ(client.height, options.height);
  // The first key frame never arrived: the picture came after the far side asked for another.
  ASSERT_NE(server.encoders->last.load(), nullptr);
  EXPECT_GE(server.encoders->last.load()->keyRequests(), 2);

  // The channel is unordered without retransmissions, and carries binary records both ways.
  EXPECT_FALSE(client.channelOrdered);
  EXPECT_EQ(client.channelMaxRetransmits, 0);
  const std::vector<uint8_t> cursor = {0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(server.Send(cursor));
  ASSERT_TRUE(server.PumpUntil([&] { return client.dataMessages >= 1; }, kStep));
  EXPECT_EQ(client.LastData(), cursor);
  const std::vector<uint8_t> command = {9, 9, 9, 1, 2, 3};
  ASSERT_TRUE(client.SendData(command));
  ASSERT_TRUE(server.PumpUntil([&] { return !server.received.empty(); }, kStep));
  EXPECT_EQ(server.received[0], command);

  // Above the SCTP limit a send fails cleanly; the channel stays usable.
  EXPECT_FALSE(
      server.Send(std::vector<uint8_t>(webrtc::DataChannelInterface::kMaxMessageSize + 1, 1)));
  // The channel has no retransmissions: on a loaded machine one of the message's many packets may
  // be lost, so it is sent again a few times.
  bool bigArrived = false;
  for (int attempt = 0; attempt < 3 && !bigArrived; ++attempt) {
    EXPECT_TRUE(server.Send(std::vector<uint8_t>(60000, 2)));
    bigArrived =
        server.PumpUntil([&] { return client.LastData().size() == 60000; }, milliseconds(3000));
  }
  ASSERT_TRUE(bigArrived);

  // A key-frame request of the peer reaches the encoder as a key-frame Encode.
  auto* encoder = server.encoders->last.load();
  ASSERT_NE(encoder, nullptr);
  const int keysBefore = encoder->keyRequests();
  auto* gpc = static_cast<rtc::gst::GstPeerConnection*>(server.pc.get());
  client.RequestKeyFrame();
  ASSERT_TRUE(server.PumpUntil([&] { return encoder->keyRequests() > keysBefore; }, kStep));
  EXPECT_GE(gpc->keyFrameRequests(), 1u);

  // Statistics come as JSON, on the signalling thread.
  auto stats = rtc::make_ref_counted<StatsCallback>();
  server.pc->GetStats(stats.get());
  ASSERT_TRUE(server.PumpUntil([&] { return !stats->json.empty(); }, kStep));
  EXPECT_EQ(stats->thread, platform::GetCurrentThreadId());
  Json::Value parsed;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  ASSERT_TRUE(
      reader->parse(stats->json.data(), stats->json.data() + stats->json.size(), &parsed, &errors))
      << errors;
  EXPECT_NE(stats->json.find("outbound-rtp"), std::string::npos) << stats->json.substr(0, 400);

  // Nothing piles up on the pipeline's bus while the session runs.
  GstElement* pipeline = GST_ELEMENT(gst_element_get_parent(gpc->webrtcbin()));
  GstBus* bus = gst_element_get_bus(pipeline);
  guint pending = 0;
  while (GstMessage* m = gst_bus_pop(bus)) {
    ++pending;
    gst_message_unref(m);
  }
  gst_object_unref(bus);
  gst_object_unref(pipeline);
  EXPECT_EQ(pending, 0u);

  EXPECT_EQ(server.wrongThreadCalls, 0);
}

TEST_F(LoopbackSessionTest, VanishedPeerIsReportedDisconnectedByTheWatchdog) {
  ServerSide::Options options;
  options.watchdogMs = 2000;
  ServerSide server(options);
  GstAnswerer client;
  ASSERT_NO_FATAL_FAILURE(Connect(server, client));
  ASSERT_TRUE(server.PumpUntil([&] { return client.videoFrames >= 5; }, kStep))
      << Describe(server, client);
  // Alive and receiving for longer than the watchdog time: no disconnect. The paced source makes
  // its frames in real time, so the frames of one and a half watchdog times take that long at
  // least; a disconnect ends the wait early.
  const int from = client.videoFrames;
  const int frames = options.fps * options.watchdogMs * 3 / 2 / 1000;
  const int64_t since = rtc::gst::GstRuntime::NowMs();
  ASSERT_TRUE(server.PumpUntil(
      [&] {
        return client.videoFrames >= from + frames ||
               Contains(server.iceStates, PC::kIceConnectionDisconnected);
      },
      kStep))
      << Describe(server, client);
  EXPECT_FALSE(Contains(server.iceStates, PC::kIceConnectionDisconnected));
  EXPECT_GT(rtc::gst::GstRuntime::NowMs() - since, options.watchdogMs);

  client.Stop();
  // Its last packet left before Stop() returned, which may take a while on a loaded machine. The
  // report comes from the watchdog, well before libnice (about 49 s) or rtpbin (13 s) would tell.
  const int64_t stoppedAt = rtc::gst::GstRuntime::NowMs();
  ASSERT_TRUE(server.PumpUntil([&] { return server.disconnectedAtMs != 0; }, kStep));
  EXPECT_LE(server.disconnectedAtMs - stoppedAt, options.watchdogMs + 3000);

  // After Close nothing but the closed state is reported: Close reports it itself on this
  // thread, and what was posted before it is dropped when it runs here.
  const size_t before = server.iceStates.size();
  server.Close();
  platform::ThreadMessage message;
  while (platform::PeekMessage(&message, true)) {
  }
  ASSERT_EQ(server.iceStates.size(), before + 1);
  EXPECT_EQ(server.iceStates.back(), PC::kIceConnectionClosed);
  EXPECT_EQ(server.wrongThreadCalls, 0);
}

// A firewall may open only a narrow range of UDP ports: every UDP candidate the server offers
// is in the configured range, and the media flows through it.
TEST_F(LoopbackSessionTest, LocalPortRangeHoldsEveryUdpCandidate) {
  ServerSide::Options options;
  options.minPort = 42310;
  options.maxPort = 42319;
  ServerSide server(options);
  GstAnswerer client;
  ASSERT_NO_FATAL_FAILURE(Connect(server, client));
  ASSERT_TRUE(server.PumpUntil([&] { return client.videoFrames >= 5; }, kStep))
      << Describe(server, client);
  int udp = 0;
  for (const std::string& candidate : server.localCandidates) {
    // "candidate:<foundation> <component> <transport> <priority> <address> <port> typ ..."
    std::istringstream fields(candidate);
    std::string foundation, component, transport, priority, address;
    int port = 0;
    fields >> foundation >> component >> transport >> priority >> address >> port;
    if (transport != "UDP" && transport != "udp")
      continue;
    ++udp;
    EXPECT_GE(port, options.minPort) << candidate;
    EXPECT_LE(port, options.maxPort) << candidate;
  }
  EXPECT_GT(udp, 0);
}

TEST_F(LoopbackSessionTest, AnswerGivenRightAfterTheOfferIsTaken) {
  // The peer's answer may come back before webrtcbin has finished applying the offer.
  ServerSide::Options options;
  options.holdOffer = true;
  ServerSide server(options);
  GstAnswerer client;
  std::string answer;
  const platform::ThreadId main = platform::GetCurrentThreadId();
  client.onAnswer = [main, &answer](const std::string& sdp) {
    platform::PostThreadTask(main, [&answer, sdp] { answer = sdp; });
  };
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.PumpUntil([&] { return server.heldOffer != nullptr; }, kStep));
  client.SetOffer(server.offer);
  ASSERT_TRUE(server.PumpUntil([&] { return !answer.empty(); }, kStep));
  server.pc->SetLocalDescription(nullptr, server.heldOffer.release());
  server.SetAnswer(answer);
  ASSERT_TRUE(
      server.PumpUntil([&] { return server.remoteSet || !server.remoteError.empty(); }, kStep));
  EXPECT_TRUE(server.remoteSet) << server.remoteError;
}

TEST_F(LoopbackSessionTest, MalformedAnswerAndCandidatesAreRefusedBeforeGStreamer) {
  ServerSide server(ServerSide::Options{});
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.PumpUntil([&] { return !server.offer.empty(); }, kStep));
  server.SetAnswer("garbage text");
  EXPECT_FALSE(server.remoteSet);
  EXPECT_FALSE(server.remoteError.empty());
  // A well-formed answer whose sections do not match the offer is refused too.
  std::string wrong = server.offer;
  wrong.erase(wrong.find("m=application"));
  server.remoteError.clear();
  server.SetAnswer(wrong);
  ASSERT_TRUE(server.PumpUntil([&] { return !server.remoteError.empty(); }, kStep));
  EXPECT_FALSE(server.remoteSet);
  std::unique_ptr<webrtc::IceCandidateInterface> ok(webrtc::CreateIceCandidate(
      "", 0, "candidate:1 1 UDP 2015363327 10.200.0.2 41061 typ host", nullptr));
  ASSERT_NE(ok, nullptr);
  EXPECT_FALSE(server.pc->AddIceCandidate(ok.get()));  // no remote description
  EXPECT_EQ(webrtc::CreateIceCandidate("", 0, "not a candidate", nullptr), nullptr);
}

}  // namespace

namespace {

TEST_F(LoopbackSessionTest, SessionsFollowEachOtherInOneProcess) {
  // The server makes a new factory and connection for every client.
  for (int round = 0; round < 2; ++round) {
    ServerSide server(ServerSide::Options{});
    GstAnswerer client;
    ASSERT_NO_FATAL_FAILURE(Connect(server, client));
    ASSERT_TRUE(server.PumpUntil(
        [&] { return client.videoFrames >= 5 && client.audioBuffers >= 5; }, kStep))
        << "round " << round << ": " << Describe(server, client);
    auto adm = server.adm;
    EXPECT_TRUE(adm->HasTransport());
    GWeakRef webrtcbin;
    g_weak_ref_init(&webrtcbin,
                    static_cast<rtc::gst::GstPeerConnection*>(server.pc.get())->webrtcbin());
    server.Close();
    // The factory is gone: the device module no longer feeds a transport.
    EXPECT_FALSE(adm->HasTransport()) << "round " << round;
    // webrtcbin (with its sockets and threads) goes once what Close posted has run.
    EXPECT_TRUE(Finalised(server, &webrtcbin)) << "round " << round;
    g_weak_ref_clear(&webrtcbin);
    EXPECT_EQ(server.wrongThreadCalls, 0);
  }
}

// A browser on a real network names its addresses "<uuid>.local", in trickled candidates and in
// an answer given after gathering. None reaches webrtcbin, whose ICE agent would look the name up
// and be kept by that lookup after the connection is gone: the session runs on the other
// candidates, the drops are counted, and the agent goes with the connection.
TEST_F(LoopbackSessionTest, MdnsNamedCandidatesAreDroppedAndKeepNothing) {
  const uint64_t droppedBefore = rtc::HostNameCandidateDrops::Process().total();
  ServerSide server(ServerSide::Options{});
  GstAnswerer client;
  const platform::ThreadId main = platform::GetCurrentThreadId();
  auto named = [](int i, const char* transport) {
    return std::string("candidate:") + std::to_string(1000 + i) + " 1 " + transport +
           " 2122260223 6f1c0d2e-4b7a-4c1e-9d3f-2a5b8c7d9e0" + std::to_string(i) + ".local " +
           (std::string(transport) == "udp" ? "54321 typ host" : "9 typ host tcptype active") +
           " generation 0";
  };
  server.onLocalCandidate = [&client](const std::string& c, const std::string&, int mline) {
    client.AddCandidate(static_cast<unsigned>(mline), c);
  };
  client.onAnswer = [main, &server, &named](const std::string& sdp) {
    // One named candidate inside the answer, as an answer given after gathering carries it.
    std::string withNamed = sdp;
    const size_t media = withNamed.find("m=");
    const size_t at = withNamed.find("\r\n", withNamed.find("a=mid:", media));
    if (at != std::string::npos)
      withNamed.insert(at + 2, "a=" + named(0, "udp") + "\r\n");
    platform::PostThreadTask(main, [&server, withNamed] { server.SetAnswer(withNamed); });
  };
  client.onCandidate = [main, &server, &named](unsigned mline, const std::string& c) {
    platform::PostThreadTask(main, [&server, mline, c, &named] {
      server.AddRemoteCandidate("", static_cast<int>(mline), c);
      server.AddRemoteCandidate("", static_cast<int>(mline), named(1, "udp"));
      server.AddRemoteCandidate("", static_cast<int>(mline), named(2, "tcp"));
    });
  };
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.PumpUntil([&] { return !server.offer.empty(); }, kStep));
  client.SetOffer(server.offer);
  ASSERT_TRUE(server.PumpUntil([&] { return server.remoteSet; }, kStep)) << server.remoteError;
  ASSERT_TRUE(server.PumpUntil(
      [&] { return client.videoFrames >= 5 && client.audioBuffers >= 5 && server.channelOpen; },
      kStep))
      << Describe(server, client);
  // The one in the answer and at least two trickled ones reached the layer.
  EXPECT_GE(rtc::HostNameCandidateDrops::Process().total(), droppedBefore + 3);

  GstElement* webrtcbin = static_cast<rtc::gst::GstPeerConnection*>(server.pc.get())->webrtcbin();
  GObject* ice = nullptr;
  g_object_get(webrtcbin, "ice-agent", &ice, nullptr);
  ASSERT_NE(ice, nullptr);
  GWeakRef iceRef;
  g_weak_ref_init(&iceRef, ice);
  g_object_unref(ice);
  server.Close();
  client.Stop();
  EXPECT_TRUE(Finalised(server, &iceRef)) << "the ICE agent outlives its connection";
  g_weak_ref_clear(&iceRef);
}

// Records every line of the layer's log.
class LogCapture : public rtc::LogSink {
 public:
  LogCapture() { rtc::LogMessage::AddLogToStream(this, rtc::LS_VERBOSE); }
  ~LogCapture() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> hold(lock);
    text += message + "\n";
  }
  std::string Text() {
    std::lock_guard<std::mutex> hold(lock);
    return text;
  }
  std::mutex lock;
  std::string text;
};

class NullObserver : public webrtc::PeerConnectionObserver {
 public:
  void OnSignalingChange(PC::SignalingState) override { ++signalingChanges; }
  int signalingChanges = 0;
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface>) override {}
  void OnIceGatheringChange(PC::IceGatheringState) override {}
  void OnIceCandidate(const webrtc::IceCandidateInterface*) override {}
};

TEST(RtcConfigurationTest, IceServersAreCheckedAndCredentialsNeverLogged) {
  LogCapture log;
  auto factory = webrtc::CreatePeerConnectionFactory(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(factory, nullptr);
  NullObserver observer;
  auto make = [&](std::vector<PC::IceServer> servers) {
    PC::RTCConfiguration config;
    config.servers = std::move(servers);
    auto pc = factory->CreatePeerConnection(config, nullptr, nullptr, &observer);
    if (pc)
      pc->Close();
    platform::ThreadMessage m;
    while (platform::PeekMessage(&m, true)) {
    }
    return pc != nullptr;
  };
  PC::IceServer stun;
  stun.uri = "stun:192.0.2.1:3478";
  EXPECT_TRUE(make({stun}));
  PC::IceServer turn;
  turn.uri = "turn:198.51.100.7:3478";
  turn.username = "kemroduser";
  turn.password = "s3cr:et@pass";
  PC::IceServer turn2 = turn;
  turn2.uri.clear();
  turn2.urls = {"turn:relay.example.org?transport=tcp", "turns:[2001:db8::1]:5349"};
  EXPECT_TRUE(make({turn, turn2}));

  PC::IceServer noPassword = turn;
  noPassword.password.clear();
  observer.signalingChanges = 0;
  EXPECT_FALSE(make({noPassword}));
  EXPECT_EQ(observer.signalingChanges, 0);  // a refused connection never reports to its observer
  PC::IceServer badHost = turn;
  badHost.uri = "turn:evil@host:3478";
  EXPECT_FALSE(make({stun, badHost}));
  PC::IceServer badScheme = turn;
  badScheme.uri = "http://198.51.100.7";
  EXPECT_FALSE(make({badScheme}));

  const std::string text = log.Text();
  EXPECT_EQ(text.find("s3cr"), std::string::npos) << text;
  EXPECT_EQ(text.find("kemroduser"), std::string::npos) << text;
  EXPECT_EQ(text.find("evil"), std::string::npos) << text;
}

}  // namespace

namespace {

// Keeps the thread of each answer to the offer.
class OfferObserver : public webrtc::CreateSessionDescriptionObserver {
 public:
  void OnSuccess(webrtc::SessionDescriptionInterface* desc) override {
    delete desc;
    answers_.Add(platform::GetCurrentThreadId());
  }
  void OnFailure(webrtc::RTCError) override { answers_.Add(platform::GetCurrentThreadId()); }
  bool Wait(milliseconds timeout) {
    return answers_.WaitForCount(1, static_cast<int>(timeout.count()));
  }
  // The thread of the first answer (0 before it).
  platform::ThreadId thread() const {
    const std::vector<platform::ThreadId> threads = answers_.Events();
    return threads.empty() ? 0 : threads.front();
  }

 private:
  testing_support::EventLog<platform::ThreadId> answers_;
};

TEST(RtcLifetimeTest, ClosedConnectionGoesWithoutItsPostedTasksAndItsChannelOutlivesIt) {
  auto factory = webrtc::CreatePeerConnectionFactory(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(factory, nullptr);
  NullObserver observer;
  auto pc = factory->CreatePeerConnection(PC::RTCConfiguration(), nullptr, nullptr, &observer);
  ASSERT_NE(pc, nullptr);
  auto channel = pc->CreateDataChannel("option_label", nullptr);
  ASSERT_NE(channel, nullptr);
  GWeakRef webrtcbin;
  g_weak_ref_init(&webrtcbin, static_cast<rtc::gst::GstPeerConnection*>(pc.get())->webrtcbin());
  // An offer still on its way, and reports posted to this thread that never run: neither keeps
  // the closed connection.
  auto offer = rtc::make_ref_counted<OfferObserver>();
  pc->CreateOffer(offer.get(), {});
  pc->Close();
  pc = nullptr;
  factory = nullptr;
  GObject* alive = static_cast<GObject*>(g_weak_ref_get(&webrtcbin));
  EXPECT_EQ(alive, nullptr) << "webrtcbin outlives its released connection";
  if (alive)
    g_object_unref(alive);
  g_weak_ref_clear(&webrtcbin);

  const uint8_t byte = 3;
  EXPECT_FALSE(channel->Send(webrtc::DataBuffer(rtc::CopyOnWriteBuffer(&byte, 1), true)));
  channel->Close();
  EXPECT_EQ(channel->state(), webrtc::DataChannelInterface::kClosed);
}

TEST(RtcThreadTest, CallbacksRunOnTheNamedSignallingThread) {
  // A thread that runs its message loop, named as the signalling thread of the factory.
  std::promise<platform::ThreadId> started;
  std::thread loop([&] {
    started.set_value(platform::GetCurrentThreadId());
    platform::ThreadMessage msg;
    while (platform::GetMessage(&msg) > 0) {
    }
  });
  const platform::ThreadId loopId = started.get_future().get();
  rtc::Thread signalling(loopId);
  auto factory = webrtc::CreatePeerConnectionFactory(
      nullptr, nullptr, &signalling, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(factory, nullptr);
  NullObserver observer;
  auto pc = factory->CreatePeerConnection(PC::RTCConfiguration(), nullptr, nullptr, &observer);
  ASSERT_NE(pc, nullptr);
  pc->CreateDataChannel("option_label", nullptr);
  auto offer = rtc::make_ref_counted<OfferObserver>();
  pc->CreateOffer(offer.get(), {});
  ASSERT_TRUE(offer->Wait(kStep));
  EXPECT_EQ(offer->thread(), loopId);
  pc->Close();
  platform::PostThreadMessage(loopId, platform::kWmQuit, 0, 0);
  loop.join();
}

}  // namespace
