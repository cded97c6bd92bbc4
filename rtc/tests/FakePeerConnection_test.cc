/*
 * Drives FakePeerConnectionFactory through the libwebrtc-shaped API alone. One test plays a whole
 * session (offer, descriptions, candidates, ICE, data channel traffic and close) and reads what
 * the fake recorded. The other arms each one-shot failure switch and checks that the call it
 * targets fails. Both tests start and end with Reset, which clears the fake's static record of the
 * last factory.
 */
#include "rtc/testing/FakePeerConnectionFactory.h"

#include <gtest/gtest.h>

#include <vector>

namespace rtc {
namespace test {
namespace {

class Observer : public webrtc::PeerConnectionObserver,
                 public webrtc::CreateSessionDescriptionObserver,
                 public webrtc::DataChannelObserver {
 public:
  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface>) override {}
  void OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState s) override {
    states.push_back(s);
  }
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState) override {}
  void OnIceCandidate(const webrtc::IceCandidateInterface* c) override {
    std::string t;
    c->ToString(&t);
    candidates.push_back(t);
  }
  void AddRef() const override {}
  // Never owned through a reference: Release reports that other references remain, and the object
  // lives on the test's stack.
  rtc::RefCountReleaseStatus Release() const override {
    return rtc::RefCountReleaseStatus::kOtherRefsRemained;
  }
  // Takes ownership of the offer; the test later hands it on with release().
  void OnSuccess(webrtc::SessionDescriptionInterface* desc) override { offer.reset(desc); }
  void OnFailure(webrtc::RTCError error) override { failure = error.message(); }
  void OnStateChange() override { ++stateChanges; }
  void OnMessage(const webrtc::DataBuffer& b) override {
    messages.emplace_back(b.data.data(), b.data.data() + b.size());
  }

  std::vector<int> states;
  std::vector<std::string> candidates;
  std::unique_ptr<webrtc::SessionDescriptionInterface> offer;
  std::string failure;
  int stateChanges = 0;
  std::vector<std::vector<uint8_t>> messages;
};

class Adm;  // not needed: the fake takes a null device module

TEST(FakePeerConnectionTest, PlaysASessionThroughTheLibwebrtcShapedApi) {
  FakePeerConnectionFactory::Reset();
  // The fake accepts null for all ten arguments, and the new factory is recorded as Last().
  auto factory = webrtc::CreatePeerConnectionFactory(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(factory, nullptr);
  ASSERT_EQ(FakePeerConnectionFactory::Last().get(), factory.get());
  Observer obs;
  webrtc::PeerConnectionInterface::RTCConfiguration config;
  config.bundle_policy = webrtc::PeerConnectionInterface::kBundlePolicyMaxBundle;
  auto pc = factory->CreatePeerConnection(config, nullptr, nullptr, &obs);
  ASSERT_NE(pc, nullptr);
  auto fake = FakePeerConnectionFactory::Last()->LastPeerConnection();
  EXPECT_EQ(fake->config().bundle_policy, webrtc::PeerConnectionInterface::kBundlePolicyMaxBundle);

  webrtc::DataChannelInit init;
  init.ordered = false;
  init.maxRetransmits = 0;
  auto channel = pc->CreateDataChannel("option_label", &init);
  ASSERT_NE(channel, nullptr);
  channel->RegisterObserver(&obs);
  EXPECT_FALSE(
      channel->Send(webrtc::DataBuffer(rtc::CopyOnWriteBuffer("x", 1), true)));  // not open yet

  pc->CreateOffer(&obs, {});
  fake->CompleteOffer();
  ASSERT_NE(obs.offer, nullptr);
  // SetLocalDescription takes ownership of the released description, and a null observer is
  // accepted.
  pc->SetLocalDescription(nullptr, obs.offer.release());
  ASSERT_NE(pc->local_description(), nullptr);

  std::unique_ptr<webrtc::IceCandidateInterface> early(
      webrtc::CreateIceCandidate("", 0, "candidate:1 1 udp 1 10.0.0.1 9 typ host"));
  EXPECT_FALSE(pc->AddIceCandidate(early.get()));  // no remote description yet
  pc->SetRemoteDescription(
      nullptr,
      webrtc::CreateSessionDescription(webrtc::SdpType::kAnswer, FakePeerConnection::DefaultOffer())
          .release());
  // Once an answer is set, the same candidate is accepted and recorded once in appliedCandidates.
  EXPECT_TRUE(pc->AddIceCandidate(early.get()));
  EXPECT_EQ(fake->appliedCandidates().size(), 1u);

  // A simulated local candidate reaches OnIceCandidate, and the check on obs.candidates below
  // counts it.
  fake->SimulateLocalCandidate("video1", 0,
                               "candidate:1 1 UDP 2015363327 10.200.0.2 41061 typ host");
  fake->SimulateIceConnectionState(webrtc::PeerConnectionInterface::kIceConnectionConnected);
  auto fc = fake->dataChannels()[0];
  fc->SimulateState(webrtc::DataChannelInterface::kOpen);
  fc->SimulateMessage({9, 9, 9, 1, 2, 3});
  EXPECT_TRUE(channel->Send(webrtc::DataBuffer(rtc::CopyOnWriteBuffer("\x03", 1), true)));
  // A message one byte over kMaxMessageSize is refused, so only the one-byte message lands in
  // Sent().
  std::vector<uint8_t> big(webrtc::DataChannelInterface::kMaxMessageSize + 1);
  EXPECT_FALSE(
      channel->Send(webrtc::DataBuffer(rtc::CopyOnWriteBuffer(big.data(), big.size()), true)));
  ASSERT_EQ(fc->Sent().size(), 1u);
  // The unordered, no-retransmit init given at creation is kept on the fake channel.
  EXPECT_FALSE(fc->init().ordered);
  EXPECT_EQ(fc->init().maxRetransmits, 0);
  ASSERT_EQ(obs.messages.size(), 1u);
  EXPECT_EQ(obs.candidates.size(), 1u);

  pc->Close();
  // 2 and 6 are kIceConnectionConnected and kIceConnectionClosed in libwebrtc's enum, so Close
  // adds exactly the closed state.
  EXPECT_EQ(obs.states, (std::vector<int>{2, 6}));
  FakePeerConnectionFactory::Reset();
}

TEST(FakePeerConnectionTest, FailureSwitches) {
  FakePeerConnectionFactory::Reset();
  // Each switch arms a single failure: the next factory fails, and the call after it builds one as
  // usual.
  FakePeerConnectionFactory::FailNextFactory();
  EXPECT_EQ(webrtc::CreatePeerConnectionFactory(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  auto factory = webrtc::CreatePeerConnectionFactory(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr, nullptr);
  auto fake = FakePeerConnectionFactory::Last();
  Observer obs;
  // The same one-shot pattern covers connections, data channels and tracks; the failed AddTrack
  // leaves no sender, so the retry gives exactly one.
  fake->FailNextPeerConnection();
  EXPECT_EQ(factory->CreatePeerConnection({}, nullptr, nullptr, &obs), nullptr);
  auto pc = factory->CreatePeerConnection({}, nullptr, nullptr, &obs);
  fake->FailNextDataChannel();
  EXPECT_EQ(pc->CreateDataChannel("x", nullptr), nullptr);
  fake->FailNextAddTrack();
  auto track = factory->CreateAudioTrack("audio_label", factory->CreateAudioSource({}).get());
  EXPECT_FALSE(pc->AddTrack(track, {"stream_id"}).ok());
  EXPECT_TRUE(pc->AddTrack(track, {"stream_id"}).ok());
  EXPECT_EQ(pc->GetSenders().size(), 1u);
  pc->CreateOffer(&obs, {});
  // FailOffer reports the pending CreateOffer as a failure, passing the given message to the
  // observer.
  FakePeerConnectionFactory::Last()->LastPeerConnection()->FailOffer("boom");
  EXPECT_EQ(obs.failure, "boom");
  pc->Close();
  FakePeerConnectionFactory::Reset();
}

}  // namespace
}  // namespace test
}  // namespace rtc
