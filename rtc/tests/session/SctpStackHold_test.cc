// GStreamer's SCTP stack under associations that come and go: once held, the process runs its
// one timer thread whatever the associations do; the hold comes with the first peer connection.
#include "rtc/gst/SctpStackHold.h"

#include <unistd.h>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>

#include "rtc/PeerConnection.h"
#include "tests/support/IsolatedRun.h"
#include "tests/support/ProcessThreads.h"
#include "tests/support/Wait.h"

namespace {

int SctpTimerThreads() {
  return testing_support::ThreadsNamed(getpid(), "SCTP timer");
}

void OnEstablished(GstElement*, gboolean up, gpointer established) {
  if (up)
    static_cast<std::atomic<bool>*>(established)->store(true);
}

// Two associations back to back in one pipeline, each encoder feeding the other's decoder. (No
// stream is opened: sctpdec 1.22 may fail to make the pad of a stream whose first data arrives
// early.)
class AssociationPair {
 public:
  explicit AssociationPair(unsigned id) : pipeline_(gst_pipeline_new(nullptr)) {
    GstElement* encoderA = Add("sctpenc");
    GstElement* decoderA = Add("sctpdec");
    GstElement* encoderB = Add("sctpenc");
    GstElement* decoderB = Add("sctpdec");
    // As webrtcbin sets them up.
    g_object_set(encoderA, "sctp-association-id", id, "remote-sctp-port", 5000, "use-sock-stream",
                 TRUE, nullptr);
    g_object_set(decoderA, "sctp-association-id", id, "local-sctp-port", 5000, nullptr);
    g_object_set(encoderB, "sctp-association-id", id + 1, "remote-sctp-port", 5000,
                 "use-sock-stream", TRUE, nullptr);
    g_object_set(decoderB, "sctp-association-id", id + 1, "local-sctp-port", 5000, nullptr);
    gst_element_link(encoderA, decoderB);
    gst_element_link(encoderB, decoderA);
    g_signal_connect(encoderA, "sctp-association-established", G_CALLBACK(OnEstablished),
                     &established_);
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    testing_support::WaitUntil([&] { return established_.load(); }, 10000);
  }
  ~AssociationPair() {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
  }

  bool established() const { return established_; }

 private:
  GstElement* Add(const char* factory) {
    GstElement* element = gst_element_factory_make(factory, nullptr);
    gst_bin_add(GST_BIN(pipeline_), element);
    return element;
  }

  GstElement* pipeline_;
  std::atomic<bool> established_{false};
};

class SilentObserver : public webrtc::PeerConnectionObserver {
 public:
  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface>) override {}
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState) override {}
  void OnIceCandidate(const webrtc::IceCandidateInterface*) override {}
};

// The hold's id and the counted start and finish of the stack were read from this version; a
// newer one may draw ids differently or run the stack otherwise.
TEST(SctpStackHoldTest, GStreamerIsTheVersionTheHoldWasCheckedAgainst) {
  guint major = 0, minor = 0, micro = 0, nano = 0;
  gst_version(&major, &minor, &micro, &nano);
  EXPECT_TRUE(major == rtc::gst::SctpStackHold::kCheckedMajor &&
              minor == rtc::gst::SctpStackHold::kCheckedMinor)
      << "GStreamer " << major << "." << minor << "." << micro
      << ": check what rtc/gst/SctpStackHold.h rests on against it";
}

// In a process of its own: a process that makes no peer connection runs no timer thread; the
// first connection starts the one that stays.
TEST(SctpStackHoldTest, TakenWithTheFirstPeerConnectionAndKeptAfterItGoes) {
  ISOLATED_TEST();
  // The timer thread names itself once it runs, but counts from its start.
  const int threads = testing_support::ThreadCount(getpid());
  auto factory = webrtc::CreatePeerConnectionFactory(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(factory);  // GStreamer is initialised
  EXPECT_EQ(testing_support::ThreadCount(getpid()), threads);
  EXPECT_EQ(SctpTimerThreads(), 0);
  SilentObserver observer;
  auto pc = factory->CreatePeerConnection(webrtc::PeerConnectionInterface::RTCConfiguration(),
                                          nullptr, nullptr, &observer);
  ASSERT_TRUE(pc);
  EXPECT_TRUE(testing_support::WaitUntil([] { return SctpTimerThreads() == 1; }, 5000))
      << SctpTimerThreads();
  pc->Close();
  pc = nullptr;
  factory = nullptr;
  EXPECT_EQ(SctpTimerThreads(), 1);
  EXPECT_TRUE(rtc::gst::SctpStackHold::Take());  // the connection's
}

TEST(SctpStackHoldTest, OneTimerThreadWhileAssociationsComeAndGo) {
  ASSERT_TRUE(rtc::gst::SctpStackHold::Take());
  EXPECT_TRUE(rtc::gst::SctpStackHold::Take());
  // The thread names itself once it runs.
  EXPECT_TRUE(testing_support::WaitUntil([] { return SctpTimerThreads() == 1; }, 5000));
  // Without the hold the end of a pair finishes the stack (no timer thread left) or, about one
  // time in a hundred, leaves it up for the next pair to start a second.
  for (unsigned round = 0; round < 30; ++round) {
    {
      AssociationPair pair(2 * round + 1);
      ASSERT_TRUE(pair.established()) << round;
      EXPECT_EQ(SctpTimerThreads(), 1) << round;
    }
    EXPECT_EQ(SctpTimerThreads(), 1) << "after pair " << round;
  }
}

}  // namespace
