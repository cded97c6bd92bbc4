// Channels of both roles over real loopback sockets, with the lossy relay between the client's
// socket and the server's: reliable frames arrive once, whole and in order whatever the relay
// drops, duplicates or reorders; an unacknowledged channel loses frames but never delivers a
// damaged one.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "outside/lossyrelay/LossyRelay.h"
#include "server/transport/ChannelConfig.h"
#include "server/transport/Fragmentation.h"
#include "server/transport/PacketHeader.h"
#include "server/transport/PeerSocketServer.h"
#include "server/transport/RRtpTransciever.h"
#include "server/transport/tests/support/FrameLog.h"
#include "server/transport/tests/support/TestClientSocket.h"
#include "tests/support/Wait.h"

namespace Sarvon {
namespace {

using lossyrelay::Direction;
using lossyrelay::Impairment;
using lossyrelay::LossyRelay;
using test::FrameLog;
using test::LoggedFrame;
using test::TestClientSocket;
using testing_support::WaitUntil;

// The same id goes to the server socket's config, to every channel's config and to the client's
// authentication, so that the server accepts the client.
constexpr char kSessionId[] = "0123456789";
constexpr int kWaitMs = 60000;

using Bytes = std::vector<uint8_t>;

// Frame `sequence` of a test: its length (from 1 to maxLength) and bytes follow from it.
Bytes FrameOf(int sequence, int maxLength) {
  // The generator is seeded from the sequence alone, so every call for one sequence gives the same
  // length. The test relies on that to rebuild the expected bytes of a received frame.
  std::mt19937 lengths(static_cast<uint32_t>(sequence) * 2654435761u);
  Bytes bytes(std::uniform_int_distribution<int>(1, maxLength)(lengths));
  // Byte i is (i * 31 + sequence) cut to 8 bits, so frame 2 starts 2, 33, 64, 95. A fragment
  // placed at the wrong offset, or taken from another frame, no longer matches.
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>(i * 31 + sequence);
  return bytes;
}

// The receiver reports each frame it delivers to `frames`. The channel shares the receiver and
// attaches to one socket.
struct Channel {
  std::shared_ptr<PeerReciever> receiver;
  std::unique_ptr<RRtpTransciever> channel;
  FrameLog frames;
};

class ChannelOverRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SocketConfig config;
    config.ip = "127.0.0.1";
    config.port = 0;
    config.SetSessionId(kSessionId);
    config.timeoutMs = 600000;
    server_ = std::make_unique<PeerSocketServer>(config);
    // Silences the server socket's console, as Make does for each channel.
    server_->SetConsoleSink([](const std::string&) {});
    // The index `type == 96` puts video (96) at [1] and audio (111) at [0], as the accessors below
    // read them.
    for (int type : {96, 111})
      Make(&serverSide_[type == 96], type, kRoleServer, server_.get());
    ASSERT_TRUE(server_->Start());
    // The relay forwards to the server's port. The client below connects to the relay's port, so
    // every datagram in both directions passes through the relay's impairment.
    relay_ = std::make_unique<LossyRelay>(server_->LocalPort(), 20261214);
    ASSERT_TRUE(relay_->Start());
    client_ = std::make_unique<TestClientSocket>(relay_->Port());
    ASSERT_TRUE(client_->IsOpen());
    for (int type : {96, 111})
      Make(&clientSide_[type == 96], type, kRoleClient, client_.get());
    client_->Start();
    // All four channels run before the client authenticates.
    for (Channel* side : {serverSide_, clientSide_}) {
      for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(side[i].channel->Start());
    }
    // rto 50 ms: the server's channels learn it from the ping, so timers run out quickly.
    ASSERT_TRUE(client_->Authenticate(kSessionId, 50));
  }

  // The sockets stop before the channels they call go.
  void TearDown() override {
    // The client stops first, then the server, then the relay they both send through.
    if (client_)
      client_->Stop();
    if (server_)
      server_->Stop();
    if (relay_)
      relay_->Stop();
  }

  void Make(Channel* out, int type, int role, ChannelSocket* socket) {
    // Port 0 and the test's session id. The retry limit and the reliable flag come from the
    // per-type config, so 96 and 111 differ only by what For gives them.
    ChannelConfig config = ChannelConfig::For(type, role, 0, "127.0.0.1", kSessionId);
    out->receiver = std::make_shared<PeerReciever>(type, role, config.retryLimit, config.reliable);
    out->receiver->SetObserver(&out->frames);
    out->channel = std::make_unique<RRtpTransciever>(config, out->receiver);
    out->channel->Console().SetSink([](const std::string&) {});
    ASSERT_TRUE(out->channel->AttachToSocket(socket));
  }

  void Spoil(const Impairment& both) {
    relay_->SetImpairment(Direction::kToServer, both);
    relay_->SetImpairment(Direction::kToClient, both);
  }

  RRtpTransciever& ServerVideo() { return *serverSide_[1].channel; }
  RRtpTransciever& ServerAudio() { return *serverSide_[0].channel; }
  FrameLog& ClientVideoFrames() { return clientSide_[1].frames; }
  FrameLog& ClientAudioFrames() { return clientSide_[0].frames; }

  std::unique_ptr<PeerSocketServer> server_;
  std::unique_ptr<LossyRelay> relay_;
  std::unique_ptr<TestClientSocket> client_;
  Channel serverSide_[2];  // [0] 111, [1] 96
  Channel clientSide_[2];
};

// Sends frames 0..count-1 of up to maxLength bytes on the channel, keeping at most `window`
// of them undelivered at the far end.
void SendFrames(RRtpTransciever& channel, FrameLog& farEnd, int count, int maxLength, int window) {
  // Before frame `sequence` is sent once `sequence >= window`, the far end must have logged
  // `sequence - window + 1` frames. With window 16, frame 16 waits for frame 0, so at most 16 are
  // ever outstanding.
  for (int sequence = 0; sequence < count; ++sequence) {
    if (sequence >= window) {
      ASSERT_TRUE(farEnd.WaitFor(static_cast<size_t>(sequence - window + 1), kWaitMs))
          << "frame " << sequence - window << " never arrived";
    }
    Bytes bytes = FrameOf(sequence, maxLength);
    // The fields are length, sequence, payload type and data. `bytes` stays alive until Send
    // returns.
    MediaFrame frame{static_cast<int32_t>(bytes.size()), sequence, channel.Config().payloadType,
                     bytes.data()};
    ASSERT_EQ(channel.Send(&frame), 0) << "frame " << sequence;
  }
}

class ReliableOverLossyPath : public ChannelOverRelayTest,
                              public ::testing::WithParamInterface<double> {};

TEST_P(ReliableOverLossyPath, EveryFrameArrivesOnceWholeAndInOrder) {
  // Loss comes from the parameter. Two percent duplicates and five percent reordering by up to 3
  // ms run in both directions.
  Impairment spoil;
  spoil.loss = GetParam();
  spoil.duplicate = 0.02;
  spoil.reorder = 0.05;
  spoil.reorderMs = 3;
  Spoil(spoil);

  const int kFrames = 150;
  // 150 frames of 1 to 20000 bytes each on the reliable video channel.
  SendFrames(ServerVideo(), ClientVideoFrames(), kFrames, 20000, 16);
  ASSERT_TRUE(ClientVideoFrames().WaitFor(kFrames, kWaitMs));
  std::vector<LoggedFrame> frames = ClientVideoFrames().Frames();
  ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
  for (int sequence = 0; sequence < kFrames; ++sequence) {
    // The index equals the sequence: each frame arrived exactly once and in order.
    EXPECT_EQ(frames[static_cast<size_t>(sequence)].sequence, sequence);
    EXPECT_EQ(frames[static_cast<size_t>(sequence)].bytes, FrameOf(sequence, 20000))
        << "frame " << sequence;
  }
  // Only the 5 % and 20 % runs require the relay to have dropped at least one datagram toward the
  // client.
  if (GetParam() >= 0.05) {
    EXPECT_GT(relay_->Counters(Direction::kToClient).dropped, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Loss,
                         ReliableOverLossyPath,
                         ::testing::Values(0.01, 0.05, 0.20),
                         [](const ::testing::TestParamInfo<double>& info) {
                           // The test names come out as 1pct, 5pct and 20pct.
                           return std::to_string(static_cast<int>(info.param * 100)) + "pct";
                         });

// Audio (111) is the unacknowledged channel: lost fragments are never sent again.
TEST_F(ChannelOverRelayTest, UnacknowledgedChannelDropsFramesButNeverDamagesOne) {
  Impairment spoil;
  spoil.loss = 0.20;
  spoil.duplicate = 0.10;
  spoil.reorder = 0.10;
  spoil.reorderMs = 2;
  Spoil(spoil);

  // The frames go in batches, each read by the relay before the next: a burst of all of them
  // could outrun the relay's socket buffer on a loaded machine, and "drained" only covers what
  // the relay has read.
  const int kFrames = 300;
  const int kBatch = 10;
  uint64_t datagrams = 0;
  for (int sequence = 0; sequence < kFrames; ++sequence) {
    Bytes bytes = FrameOf(sequence, 6000);
    MediaFrame frame{static_cast<int32_t>(bytes.size()), sequence, 111, bytes.data()};
    ASSERT_EQ(ServerAudio().Send(&frame), 0);
    // Adds the datagrams this frame fragments into, so the wait below knows how many the relay
    // must have read.
    datagrams += static_cast<uint64_t>(Fragmentation::Count(frame.length));
    // After every tenth frame, waits until the relay has read every datagram sent so far.
    if ((sequence + 1) % kBatch == 0) {
      ASSERT_TRUE(WaitUntil(
          [&] { return relay_->Counters(Direction::kToClient).received >= datagrams; }, kWaitMs))
          << "the relay read " << relay_->Counters(Direction::kToClient).received << " of "
          << datagrams << " datagrams";
    }
  }
  // Everything the relay let through has reached the client's socket and its channels.
  ASSERT_TRUE(relay_->WaitUntilDrained(Direction::kToClient, kWaitMs));
  // The client's socket must receive as many datagrams as the relay sent on.
  ASSERT_TRUE(client_->WaitForReceived(relay_->Counters(Direction::kToClient).sent, kWaitMs));

  std::vector<LoggedFrame> frames = ClientAudioFrames().Frames();
  // With 20 % loss over 300 frames, some frames must arrive and some must be lost.
  EXPECT_GT(frames.size(), 0u);
  EXPECT_LT(frames.size(), static_cast<size_t>(kFrames));
  int previous = -1;
  for (const LoggedFrame& frame : frames) {
    // Strictly rising sequences mean no duplicate or out-of-order frame was delivered, and each
    // one's bytes match FrameOf.
    EXPECT_GT(frame.sequence, previous);
    EXPECT_EQ(frame.bytes, FrameOf(frame.sequence, 6000)) << "frame " << frame.sequence;
    previous = frame.sequence;
  }
}

TEST_F(ChannelOverRelayTest, LostLastFragmentOfTheLastFrameIsRecoveredWhenTheSenderGoesIdle) {
  bool dropped = false;
  // Drops only the first datagram toward the client that carries the last fragment of video frame
  // 2.
  relay_->SetDropRule(
      [&dropped](Direction direction, const uint8_t* data, size_t length, uint64_t) {
        PacketHeader header = PacketHeader::Decode(data, length);
        bool lastOfFrame2 = direction == Direction::kToClient && header.payloadType == 96 &&
                            header.kind == PacketHeader::kKindData && header.sequence == 2 &&
                            header.fragmentIndex + 1 == header.fragmentCount;
        // Once `dropped` is set, every resend of that fragment passes.
        if (!lastOfFrame2 || dropped)
          return false;
        dropped = true;
        return true;
      });
  for (int sequence = 0; sequence < 3; ++sequence) {
    // Each frame is filled with its own sequence, so frame 2 is all 2s.
    Bytes bytes(3 * 1360 - 5, static_cast<uint8_t>(sequence));
    MediaFrame frame{static_cast<int32_t>(bytes.size()), sequence, 96, bytes.data()};
    // Frame 2 is the last one sent and nothing follows it, so its lost fragment can only come back
    // through a resend.
    ASSERT_EQ(ServerVideo().Send(&frame), 0);
  }
  ASSERT_TRUE(ClientVideoFrames().WaitFor(3, kWaitMs));
  // Exactly one datagram was dropped toward the client.
  EXPECT_TRUE(relay_->Counters(Direction::kToClient).dropped == 1);
  EXPECT_EQ(ClientVideoFrames().Frames()[2].bytes, Bytes(3 * 1360 - 5, 2));
}

}  // namespace
}  // namespace Sarvon
