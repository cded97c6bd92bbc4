// The remote-candidate queue against a fake peer connection: candidates wait until the answer is
// set and then apply in arrival order, once; the bound is refused with its log line; what the
// peer refuses is not kept.
#include "server/webrtc/RemoteCandidateQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtc/testing/FakePeerConnection.h"

namespace Sarvon {
namespace {

using rtc::test::FakePeerConnection;

std::string CandidateText(int port) {
  return "candidate:1 1 udp 2122260223 192.168.7.2 " + std::to_string(port) + " typ host";
}

std::unique_ptr<webrtc::IceCandidateInterface> Candidate(int port) {
  return webrtc::CreateIceCandidate("audio0", 0, CandidateText(port));
}

class RemoteCandidateQueueTest : public testing::Test {
 protected:
  // A peer connection of the test's own; the queue sees it only once Attach has run.
  void Attach() {
    pc_ = rtc::make_ref_counted<FakePeerConnection>(
        nullptr, webrtc::PeerConnectionInterface::RTCConfiguration(), nullptr);
  }
  void SetAnswer() {
    pc_->SetRemoteDescription(nullptr,
                              webrtc::CreateSessionDescription(webrtc::SdpType::kAnswer,
                                                               FakePeerConnection::DefaultOffer())
                                  .release());
    ASSERT_NE(pc_->remote_description(), nullptr);
  }
  // Runs a call with the console captured; what it printed.
  template <typename Call>
  static std::string Printed(Call call) {
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
  }

  rtc::scoped_refptr<FakePeerConnection> pc_;
  RemoteCandidateQueue queue_{
      [this] { return rtc::scoped_refptr<webrtc::PeerConnectionInterface>(pc_); }};
};

TEST_F(RemoteCandidateQueueTest, WaitingCandidatesApplyInArrivalOrderOnceTheAnswerIsSet) {
  EXPECT_EQ(queue_.Add(Candidate(40001)), 1);  // no peer yet
  queue_.Flush();                              // without a peer they keep waiting
  EXPECT_EQ(queue_.size(), 1u);

  Attach();
  EXPECT_EQ(queue_.Add(Candidate(40002)), 1);  // a peer without the answer
  EXPECT_EQ(queue_.Add(Candidate(40003)), 1);
  EXPECT_EQ(queue_.size(), 3u);
  EXPECT_TRUE(pc_->appliedCandidates().empty());

  SetAnswer();
  queue_.Flush();
  EXPECT_EQ(queue_.size(), 0u);
  const std::vector<std::string> inOrder{CandidateText(40001), CandidateText(40002),
                                         CandidateText(40003)};
  EXPECT_EQ(pc_->appliedCandidates(), inOrder);
  queue_.Flush();  // a second flush applies nothing again
  EXPECT_EQ(pc_->appliedCandidates(), inOrder);

  // With the answer set, a candidate goes to the peer at once.
  EXPECT_EQ(queue_.Add(Candidate(40004)), 1);
  EXPECT_EQ(queue_.size(), 0u);
  EXPECT_EQ(pc_->appliedCandidates().back(), CandidateText(40004));
}

TEST_F(RemoteCandidateQueueTest, BeyondTheBoundIsRefusedWithALogLineUntilCleared) {
  for (size_t i = 0; i < RemoteCandidateQueue::kMaxWaiting; ++i)
    ASSERT_EQ(queue_.Add(Candidate(40000 + static_cast<int>(i))), 1) << i;
  int result = -1;
  const std::string printed = Printed([&] { result = queue_.Add(Candidate(50000)); });
  EXPECT_EQ(result, 0);
  EXPECT_NE(printed.find("[WARN]refused remote candidate: 256 wait for the answer already \r\n"),
            std::string::npos)
      << printed;
  EXPECT_EQ(queue_.size(), RemoteCandidateQueue::kMaxWaiting);

  queue_.Clear();
  EXPECT_EQ(queue_.size(), 0u);
  EXPECT_EQ(queue_.Add(Candidate(50001)), 1);
}

TEST_F(RemoteCandidateQueueTest, WhatThePeerRefusesIsNotKept) {
  EXPECT_EQ(queue_.Add(Candidate(40001)), 1);
  Attach();
  SetAnswer();
  pc_->SetAddIceCandidateResult(false);
  EXPECT_NE(Printed([&] { queue_.Flush(); }).find("Failed to apply queued candidate."),
            std::string::npos);
  EXPECT_EQ(queue_.size(), 0u);
  EXPECT_EQ(queue_.Add(Candidate(40002)), 0);
  EXPECT_EQ(queue_.size(), 0u);
}

}  // namespace
}  // namespace Sarvon
