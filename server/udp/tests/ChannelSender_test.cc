// A channel's sender on a real transport channel whose socket records the frame numbers that
// leave: numbering, what a refusal does with its number, the reset, and the order of the frames
// of several sending threads.
#include "server/udp/ChannelSender.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "server/transport/ChannelConfig.h"
#include "server/transport/PacketHeader.h"
#include "server/transport/RRtpTransciever.h"

namespace Sarvon {
namespace {

// Stands in for the channel's socket: each datagram's header is decoded and its sequence and
// payload type recorded, under lock_ because the threads of the last test call SendDatagram at
// once.
class RecordingSocket : public ChannelSocket {
 public:
  // Accepting every observer lets AttachToSocket succeed with no real socket behind it.
  bool AddObserver(PeerSocketObserver*) override { return true; }
  void SendDatagram(const uint8_t* data, int length) override {
    const PacketHeader header = PacketHeader::Decode(data, static_cast<size_t>(length));
    std::lock_guard<std::mutex> hold(lock_);
    sequences_.push_back(header.sequence);
    payloadTypes_.push_back(header.payloadType);
  }
  std::vector<int32_t> sequences() {
    std::lock_guard<std::mutex> hold(lock_);
    return sequences_;
  }
  std::vector<uint32_t> payloadTypes() {
    std::lock_guard<std::mutex> hold(lock_);
    return payloadTypes_;
  }

 private:
  std::mutex lock_;
  std::vector<int32_t> sequences_;
  std::vector<uint32_t> payloadTypes_;
};

// An unacknowledged audio channel: one datagram per small frame, sent on the caller's thread.
class ChannelSenderTest : public testing::Test {
 protected:
  ChannelSenderTest() {
    // Built from the audio configuration, so the retry limit and reliable flag are those a real
    // audio channel gets.
    ChannelConfig config =
        ChannelConfig::For(kPayloadAudio, kRoleServer, 0, "127.0.0.1", "0123456789");
    channel_ = std::make_shared<RRtpTransciever>(
        config, std::make_shared<PeerReciever>(kPayloadAudio, kRoleServer, config.retryLimit,
                                               config.reliable));
    // The channel's console text is thrown away.
    channel_->Console().SetSink([](const std::string&) {});
    EXPECT_TRUE(channel_->AttachToSocket(&socket_));
    sender_.SetSender(std::make_shared<PeerSender>(kPayloadAudio, kRoleServer, config.retryLimit,
                                                   config.reliable, channel_));
  }
  // socket_ is declared before channel_ and so outlives it; the channel is shut down while the
  // socket it sends to still exists.
  ~ChannelSenderTest() override { channel_->Shutdown(); }

  // The default refusal spends the number; 0 means the frame went out.
  int Send(ChannelSender::Refusal refusal = ChannelSender::Refusal::kSpendsNumber) {
    return sender_.Send(bytes_.data(), static_cast<int>(bytes_.size()), refusal);
  }

  RecordingSocket socket_;
  std::shared_ptr<RRtpTransciever> channel_;
  ChannelSender sender_{kPayloadAudio};
  std::vector<uint8_t> bytes_ = std::vector<uint8_t>(100, 7);
};

TEST_F(ChannelSenderTest, FramesAreNumberedFromZeroOnTheirChannelAndAgainAfterAReset) {
  channel_->Start();
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(0, Send());
  // After the reset the next frame takes number 0 again, so the socket sees 0, 1, 2, 0.
  sender_.ResetSequence();
  ASSERT_EQ(0, Send());
  EXPECT_EQ(socket_.sequences(), std::vector<int32_t>({0, 1, 2, 0}));
  EXPECT_EQ(socket_.payloadTypes(), std::vector<uint32_t>(4, kPayloadAudio));
}

TEST_F(ChannelSenderTest, ARefusedFrameSpendsItsNumberOrGivesItBack) {
  struct Case {
    ChannelSender::Refusal refusal;
    int32_t next;  // the number of the first frame the started channel sends
  } cases[] = {{ChannelSender::Refusal::kSpendsNumber, 1},
               {ChannelSender::Refusal::kGivesNumberBack, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.refusal));
    // Each case starts from a stopped channel and a reset sequence, so the refused frame is the
    // one that would take number 0.
    channel_->Shutdown();  // refuses every frame until it starts again
    sender_.ResetSequence();
    // With kSpendsNumber the refused frame uses up 0 and the next sent frame carries 1; with
    // kGivesNumberBack the 0 is returned and reused.
    EXPECT_EQ(RRtpTransciever::kNotRunning, Send(c.refusal));
    // Counted before Start so that only the one frame sent after it is checked.
    const size_t before = socket_.sequences().size();
    channel_->Start();
    ASSERT_EQ(0, Send());
    ASSERT_EQ(before + 1, socket_.sequences().size());
    EXPECT_EQ(c.next, socket_.sequences().back());
  }
}

// A sender never given a PeerSender refuses with kNoChannel and leaves no sender set.
TEST(ChannelSenderWithoutChannelTest, RefusesAndTakesNoNumber) {
  ChannelSender sender(kPayloadCursor);
  uint8_t byte = 0;
  EXPECT_EQ(ChannelSender::kNoChannel, sender.Send(&byte, 1));
  EXPECT_EQ(nullptr, sender.sender());
}

TEST_F(ChannelSenderTest, FramesOfSeveralThreadsLeaveInTheOrderOfTheirNumbers) {
  channel_->Start();
  constexpr int kThreads = 4;
  // 4 threads of 250 frames give 1000 frames, numbered 0 to 999.
  constexpr int kFramesEach = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < kFramesEach; ++i)
        Send();
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  std::vector<int32_t> expected(kThreads * kFramesEach);
  for (size_t i = 0; i < expected.size(); ++i)
    expected[i] = static_cast<int32_t>(i);
  // Numbering and sending share one lock, so the frames leave in number order with no gap or swap
  // despite the threads interleaving.
  EXPECT_EQ(socket_.sequences(), expected);
}

}  // namespace
}  // namespace Sarvon
