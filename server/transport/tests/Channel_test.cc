// One channel on a socket that records what it sends: refusals, and what a reset starts anew.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/transport/ChannelConfig.h"
#include "server/transport/Fragmentation.h"
#include "server/transport/PacketHeader.h"
#include "server/transport/RRtpTransciever.h"

namespace Sarvon {
namespace {

using Bytes = std::vector<uint8_t>;

// Records the packet number of each datagram sent. AddObserver accepts and does nothing. The lock
// is there because the resend thread may also call SendDatagram.
class RecordingSocket : public ChannelSocket {
 public:
  bool AddObserver(PeerSocketObserver*) override { return true; }
  void SendDatagram(const uint8_t* data, int length) override {
    std::lock_guard<std::mutex> hold(lock_);
    numbers_.push_back(PacketHeader::Decode(data, static_cast<size_t>(length)).packetNumber);
  }
  // Swaps the list out, so each call returns only the numbers since the previous call.
  std::vector<int64_t> Take() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<int64_t> taken;
    taken.swap(numbers_);
    return taken;
  }

 private:
  std::mutex lock_;
  std::vector<int64_t> numbers_;
};

// A server-role channel with no port and a silenced console, attached to the recording socket.
std::unique_ptr<RRtpTransciever> Channel(int payloadType, RecordingSocket* socket) {
  ChannelConfig config = ChannelConfig::For(payloadType, kRoleServer, 0, "127.0.0.1", "0123456789");
  auto channel = std::make_unique<RRtpTransciever>(
      config,
      std::make_shared<PeerReciever>(payloadType, kRoleServer, config.retryLimit, config.reliable));
  channel->Console().SetSink([](const std::string&) {});
  EXPECT_TRUE(channel->AttachToSocket(socket));
  return channel;
}

TEST(ChannelTest, RefusesBeforeStartAndFramesOfAnotherChannel) {
  RecordingSocket socket;
  std::unique_ptr<RRtpTransciever> channel = Channel(111, &socket);
  Bytes bytes(100, 1);
  MediaFrame frame{100, 0, 111, bytes.data()};
  // Send before Start is refused. After Start, a frame of payload type 126 is refused on channel
  // 111.
  EXPECT_EQ(channel->Send(&frame), RRtpTransciever::kNotRunning);
  channel->Start();
  MediaFrame other{100, 0, 126, bytes.data()};
  EXPECT_EQ(channel->Send(&other), RRtpTransciever::kWrongChannel);
  EXPECT_EQ(channel->Send(&frame), RRtpTransciever::kSent);
  // Only the accepted 100-byte frame reached the socket, as one datagram numbered 0.
  EXPECT_EQ(socket.Take(), std::vector<int64_t>({0}));
}

TEST(ChannelTest, ResetNumbersFromZeroAndEmptiesTheRing) {
  RecordingSocket socket;
  std::unique_ptr<RRtpTransciever> plain = Channel(111, &socket);
  std::unique_ptr<RRtpTransciever> video = Channel(96, &socket);
  plain->Start();
  video->Start();
  Bytes bytes(1361, 2);
  MediaFrame audio{1361, 0, 111, bytes.data()};
  MediaFrame picture{1361, 0, 96, bytes.data()};
  plain->Send(&audio);
  video->Send(&picture);
  // Each 1361-byte frame went out as two datagrams numbered 0 and 1, so each channel keeps its own
  // packet numbers.
  EXPECT_EQ(socket.Take(), std::vector<int64_t>({0, 1, 0, 1}));
  // The video channel's ring has room for 2000 fragments. The two unacknowledged ones leave 1998
  // fragments' worth of space.
  EXPECT_EQ(video->FreeSendSpace(), (2000 - 2) * Fragmentation::kFragmentSize);
  EXPECT_EQ(video->LastSentFrame(), 0);

  plain->Reset();
  video->Reset();
  // After Reset, the ring is empty again and the last sent frame is -1.
  EXPECT_EQ(video->FreeSendSpace(), 2000 * Fragmentation::kFragmentSize);
  EXPECT_EQ(video->LastSentFrame(), -1);
  plain->Send(&audio);
  video->Send(&picture);
  std::vector<int64_t> numbers = socket.Take();
  // The video channel's resend thread may have sent its unacknowledged frame again before the
  // reset; after it, both channels number from 0.
  ASSERT_GE(numbers.size(), 4u);
  // Only the last four numbers are compared, since a resend may come before them.
  EXPECT_EQ(std::vector<int64_t>(numbers.end() - 4, numbers.end()),
            std::vector<int64_t>({0, 1, 0, 1}));
}

}  // namespace
}  // namespace Sarvon
