// A connection closed and released while webrtcbin raises its notifications on other threads:
// a handler that is running, or starts, while the connection goes must not reach it (under the
// address sanitizer a handler that does is a use after free).
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/ThreadMessageQueue.h"
#include "rtc/PeerConnection.h"
#include "rtc/gst/GstPeerConnection.h"
#include "tests/support/Wait.h"

namespace {

class CountingObserver : public webrtc::PeerConnectionObserver {
 public:
  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override { ++calls; }
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface>) override { ++calls; }
  void OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState) override {
    ++calls;
  }
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState) override {
    ++calls;
  }
  void OnIceCandidate(const webrtc::IceCandidateInterface*) override { ++calls; }
  int calls = 0;
};

void RunQueue() {
  platform::ThreadMessage message;
  while (platform::PeekMessage(&message, true)) {
  }
}

TEST(PeerConnectionCloseTest, NotificationsDuringTheCloseNeverReachTheReleasedConnection) {
  auto factory = webrtc::CreatePeerConnectionFactory(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(factory);
  CountingObserver observer;
  for (int round = 0; round < 40; ++round) {
    auto pc = factory->CreatePeerConnection(webrtc::PeerConnectionInterface::RTCConfiguration(),
                                            nullptr, nullptr, &observer);
    ASSERT_TRUE(pc);
    GstElement* webrtcbin = GST_ELEMENT(
        gst_object_ref(static_cast<rtc::gst::GstPeerConnection*>(pc.get())->webrtcbin()));
    std::atomic<bool> stop{false};
    std::atomic<int> raised{0};
    // As webrtcbin's own thread does when gathering and ICE move on.
    std::thread notifier([&] {
      static const char* const kProperties[] = {"ice-gathering-state", "ice-connection-state",
                                                "signaling-state", "connection-state"};
      while (!stop) {
        for (const char* property : kProperties)
          g_object_notify(G_OBJECT(webrtcbin), property);
        ++raised;
      }
    });
    ASSERT_TRUE(testing_support::WaitUntil([&] { return raised > 2; }, 10000));
    pc->Close();
    RunQueue();
    const int callsAtClose = observer.calls;
    pc = nullptr;  // the last reference: the connection goes while notifications still come
    const int raisedAtRelease = raised;
    ASSERT_TRUE(testing_support::WaitUntil([&] { return raised > raisedAtRelease + 2; }, 10000));
    stop = true;
    notifier.join();
    gst_object_unref(webrtcbin);
    RunQueue();
    // What was raised after the close reached no observer either.
    EXPECT_EQ(observer.calls, callsAtClose) << "round " << round;
  }
}

}  // namespace
