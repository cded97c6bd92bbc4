// The reliable channel's two sides driven by hand with a clock the test sets: what the sender
// puts on the wire (fragments, resends on negative acknowledgements and on timers) and what the
// receiver counts, acknowledges and delivers for given arrival patterns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/transport/AckPacket.h"
#include "server/transport/Fragmentation.h"
#include "server/transport/PacketHeader.h"
#include "server/transport/ReliableReceiver.h"
#include "server/transport/ReliableSender.h"
#include "server/transport/WireBytes.h"

namespace Sarvon {
namespace {

using Bytes = std::vector<uint8_t>;

// Stands in for the wire: each datagram the side under test emits is copied in, in order.
class RecordingSink : public DatagramSink {
 public:
  void SendDatagram(const uint8_t* data, int length) override {
    sent.emplace_back(data, data + length);
  }
  // Hands back everything sent so far and empties the record, so each later check sees only what
  // the next calls emitted.
  std::vector<Bytes> Take() {
    std::vector<Bytes> taken;
    taken.swap(sent);
    return taken;
  }
  std::vector<Bytes> sent;
};

// Byte i is i*7+seed truncated to 8 bits. A fragment taken from the wrong offset, or from another
// frame with a different seed, fails the comparison.
Bytes FrameBytes(int length, int seed) {
  Bytes bytes(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i)
    bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + seed);
  return bytes;
}

// The frame borrows bytes.data(), so the vector must outlive every use of the frame. Channel 96
// matches the payload type both fixtures are built with.
MediaFrame Frame(const Bytes& bytes, int sequence) {
  MediaFrame frame;
  frame.length = static_cast<int32_t>(bytes.size());
  frame.sequence = sequence;
  frame.channel = 96;
  frame.data = bytes.data();
  return frame;
}

// Decodes only the header of each datagram, to compare which packets went out and in what order.
std::vector<int64_t> PacketNumbers(const std::vector<Bytes>& datagrams) {
  std::vector<int64_t> numbers;
  for (const Bytes& d : datagrams)
    numbers.push_back(PacketHeader::Decode(d.data(), d.size()).packetNumber);
  return numbers;
}

// Offsets in missing count from base: with base 1, offset 1 names packet 2, as the receiver's own
// acknowledgement shows below.
AckPacket Ack(int32_t highest,
              int32_t delivered,
              int64_t base,
              std::vector<uint16_t> offsets = {}) {
  AckPacket ack;
  ack.payloadType = 96;
  ack.highestFrame = highest;
  ack.lastDelivered = delivered;
  ack.base = base;
  ack.missingCount = static_cast<int32_t>(offsets.size());
  for (size_t i = 0; i < offsets.size(); ++i)
    ack.missing[i] = offsets[i];
  return ack;
}

class ReliableSenderTest : public ::testing::Test {
 protected:
  ReliableSenderTest() {
    console_.SetSink([this](const std::string& line) { lines_.push_back(line); });
  }
  size_t LinesWith(const std::string& text) const {
    size_t count = 0;
    for (const std::string& line : lines_)
      count += line.find(text) != std::string::npos;
    return count;
  }

  RecordingSink sink_;
  TransportConsole console_;
  std::vector<std::string> lines_;
  // Declared after sink_ and console_, so both exist when the sender takes pointers to them. The
  // tests below read 2000 as the number of 1360-byte slots in the send ring.
  ReliableSender sender_{96, 3, 2000, &sink_, &console_};
};

TEST_F(ReliableSenderTest, FragmentsCarryKindFirstPacketAndOneSendTime) {
  Bytes first = FrameBytes(2721, 1);
  Bytes second = FrameBytes(5, 2);
  // The 2721 bytes split into 1360 + 1360 + 1 as packets 0 to 2, and the 5-byte frame then takes
  // packet 3.
  ASSERT_EQ(sender_.Send(Frame(first, 0), 1000, 200), 0);
  ASSERT_EQ(sender_.Send(Frame(second, 1), 1016, 200), 0);
  std::vector<Bytes> sent = sink_.Take();
  ASSERT_EQ(sent.size(), 4u);

  // The last fragment of frame 0, whole: header then its single byte.
  Bytes expected = {
      96,   0,    0, 0, 1, 0, 0, 0, 0xA1,       0x0A, 0, 0, 0, 0, 0, 0,  // type, kind, 2721, seq 0
      2,    0,    0, 0, 0, 0, 0, 0, 0,          0,    0, 0, 0, 0, 0, 0,  // packet 2, first 0
      0xE8, 0x03, 0, 0, 0, 0, 0, 0,                                      // send time 1000
      3,    0,    2, 0, 1, 0, 0, 0, first[2720]};                        // count 3, index 2, 1 byte
  EXPECT_EQ(sent[2], expected);
  // A full fragment is 48 header bytes followed by 1360 payload bytes.
  EXPECT_EQ(sent[0].size(), 48u + 1360u);
  // The middle fragment carries payload bytes 1360 through 2719.
  EXPECT_EQ(Bytes(sent[1].begin() + 48, sent[1].end()),
            Bytes(first.begin() + 1360, first.begin() + 2720));

  // The second frame starts its own run: its first packet is its own number, and it carries the
  // time of its own Send call.
  PacketHeader next = PacketHeader::Decode(sent[3].data(), sent[3].size());
  EXPECT_EQ(next.packetNumber, 3);
  EXPECT_EQ(next.firstPacket, 3);
  EXPECT_EQ(next.sendTimeMs, 1016);
  EXPECT_EQ(sender_.LastSentFrame(), 1);
  // Space counts whole slots, so four packets take four slots even though two of them hold only 1
  // and 5 bytes.
  EXPECT_EQ(sender_.FreeSendSpace(), (2000 - 4) * 1360);
}

TEST_F(ReliableSenderTest, RefusesWhatTheRingCannotTakeAndEmptyFrames) {
  // One byte more than the ring's capacity of 2000*1360.
  Bytes tooLong = FrameBytes(2000 * 1360 + 1, 0);
  EXPECT_EQ(sender_.Send(Frame(tooLong, 0), 1000, 200), -1);
  EXPECT_EQ(LinesWith("buffer full\n"), 1u);
  Bytes empty;
  // Neither refusal sends anything or advances the last sent frame.
  EXPECT_EQ(sender_.Send(Frame(empty, 0), 1000, 200), -1);
  EXPECT_TRUE(sink_.sent.empty());
  EXPECT_EQ(sender_.LastSentFrame(), -1);

  // Exactly the capacity is accepted and leaves no free space.
  Bytes fits = FrameBytes(2000 * 1360, 0);
  EXPECT_EQ(sender_.Send(Frame(fits, 0), 1000, 200), 0);
  EXPECT_EQ(sender_.FreeSendSpace(), 0);
  Bytes more = FrameBytes(1, 0);
  EXPECT_EQ(sender_.Send(Frame(more, 1), 1000, 200), -1);
}

TEST_F(ReliableSenderTest, NegativeAcknowledgementResendsOncePerRtoWithANewSendTime) {
  // Three full fragments, packets 0, 1 and 2, all sent at 1000.
  Bytes frame = FrameBytes(3 * 1360, 3);
  sender_.Send(Frame(frame, 0), 1000, 200);
  std::vector<Bytes> original = sink_.Take();

  sender_.OnAck(Ack(0, -1, 0, {1}));  // packet 1 missing, 2 arrived
  // Only the named packet goes out, byte for byte as first sent except for the send-time field,
  // which holds the resend time.
  sender_.ResendCheck(1010, 200);
  std::vector<Bytes> resent = sink_.Take();
  ASSERT_EQ(resent.size(), 1u);
  Bytes expected = original[1];
  wire::PutI64(expected.data(), PacketHeader::kSendTimeOffset, 1010);
  EXPECT_EQ(resent[0], expected);
  EXPECT_EQ(LinesWith("Resend package: 1\n"), 1u);

  sender_.OnAck(Ack(0, -1, 0, {1}));
  sender_.ResendCheck(1100, 200);  // the packet's own timer (1010 + 200) has not run out
  EXPECT_TRUE(sink_.Take().empty());
  sender_.OnAck(Ack(0, -1, 0, {1}));
  // At 1210 both the frame's timer (1000 + 200) and packet 1's timer (1010 + 200) have run out.
  sender_.ResendCheck(1210, 200);
  // The frame timer sends the last packet (the peer has seen the frame), the NAK packet 1.
  EXPECT_EQ(PacketNumbers(sink_.Take()), std::vector<int64_t>({2, 1}));
}

TEST_F(ReliableSenderTest, TimerResendsWhatTheBaseDoesNotCoverUnchanged) {
  Bytes frame = FrameBytes(3 * 1360, 4);
  sender_.Send(Frame(frame, 0), 1000, 200);
  std::vector<Bytes> original = sink_.Take();

  // The frame's timer runs out at 1000 + 200, so one millisecond earlier nothing goes.
  sender_.ResendCheck(1199, 200);
  EXPECT_TRUE(sink_.Take().empty());
  sender_.ResendCheck(1200, 200);
  // With no acknowledgement at all, every packet goes again with its original bytes, send time
  // included.
  EXPECT_EQ(sink_.Take(), original);

  sender_.OnAck(Ack(-1, -1, 0));  // packet 0 arrived, the frame's number not yet reported
  // Base 0 covers packet 0, so packets 1 and 2 go at 1400, the expiry set at 1200 with an rto of
  // 200.
  sender_.ResendCheck(1400, 250);
  EXPECT_EQ(sink_.Take(), std::vector<Bytes>(original.begin() + 1, original.end()));
  // 1400 + 250 = 1650.
  sender_.ResendCheck(1649, 250);  // the frame took the channel's new rto
  EXPECT_TRUE(sink_.Take().empty());
  // Once the peer reports the frame, it names its own gaps: the timer sends only the last packet.
  sender_.OnAck(Ack(0, -1, 0));
  sender_.ResendCheck(1650, 250);
  EXPECT_EQ(sink_.Take(), std::vector<Bytes>({original[2]}));

  // Base 2 covers all three packets and frame 0 is reported delivered, so the whole ring is freed
  // and nothing is left to resend.
  sender_.OnAck(Ack(0, 0, 2));
  sender_.ResendCheck(5000, 250);
  EXPECT_TRUE(sink_.Take().empty());
  EXPECT_EQ(sender_.FreeSendSpace(), 2000 * 1360);
  EXPECT_EQ(sender_.PeerLastDelivered(), 0);
}

TEST_F(ReliableSenderTest, LostLastFragmentOfTheNewestFrameIsResentAfterThePeerSawTheFrame) {
  Bytes frame = FrameBytes(2 * 1360, 5);
  sender_.Send(Frame(frame, 0), 1000, 200);
  std::vector<Bytes> original = sink_.Take();
  // The peer got packet 0 only: it has seen frame 0 but cannot name packet 1 as missing.
  sender_.OnAck(Ack(0, -1, 0));
  sender_.ResendCheck(1200, 200);
  // Packet 0 is covered by base 0, so only packet 1 goes.
  EXPECT_EQ(sink_.Take(), std::vector<Bytes>({original[1]}));
}

TEST_F(ReliableSenderTest, WarnsFromTheFifthExpiryAndKeepsResending) {
  // A single-packet frame sent at 0 with an rto of 100, so each multiple of 100 is one more
  // expiry.
  Bytes frame = FrameBytes(10, 6);
  sender_.Send(Frame(frame, 0), 0, 100);
  sink_.Take();
  for (int expiry = 1; expiry <= 6; ++expiry) {
    sender_.ResendCheck(expiry * 100, 100);
    // Every expiry resends the packet, whether or not a warning shows.
    EXPECT_EQ(sink_.Take().size(), 1u) << "expiry " << expiry;
    // Throttled lines: one warning shows per second of the monotonic clock at most.
    EXPECT_EQ(LinesWith("Resend frame too much times"), expiry >= 5 ? 1u : 0u)
        << "expiry " << expiry;
  }
}

TEST_F(ReliableSenderTest, AcknowledgementClaimingMoreThanWasSentIsIgnored) {
  Bytes frame = FrameBytes(2 * 1360, 7);
  sender_.Send(Frame(frame, 0), 1000, 200);
  sink_.Take();
  sender_.OnAck(Ack(0, -1, 2));  // base above the last packet sent (1)
  sender_.OnAck(Ack(0, 5, 0));   // a frame delivered that was never sent
  // Neither report moves the acknowledged base or the peer's delivered frame from their initial
  // -1.
  EXPECT_EQ(sender_.AckedBase(), -1);
  EXPECT_EQ(sender_.PeerLastDelivered(), -1);
  sender_.ResendCheck(1200, 200);
  // Both packets still count as unacknowledged when the timer runs out.
  EXPECT_EQ(sink_.Take().size(), 2u);
}

// The receiving side.

PacketHeader Fragment(int32_t sequence, int32_t frameLength, int64_t firstPacket, int index) {
  // Builds the header as the tests expect a sender to: count and length come from frameLength, and
  // the packet number is firstPacket + index. The send time 500 + sequence lets an acknowledgement
  // be traced back to its frame.
  PacketHeader header;
  header.payloadType = 96;
  header.kind = PacketHeader::kKindData;
  header.frameLength = frameLength;
  header.sequence = sequence;
  header.firstPacket = firstPacket;
  header.packetNumber = firstPacket + index;
  header.sendTimeMs = 500 + sequence;
  header.fragmentCount = static_cast<uint16_t>(Fragmentation::Count(frameLength));
  header.fragmentIndex = static_cast<uint16_t>(index);
  header.fragmentLength = static_cast<uint16_t>(Fragmentation::Length(frameLength, index));
  return header;
}

class ReliableReceiverTest : public ::testing::Test {
 protected:
  ReliableReceiverTest() {
    console_.SetSink([](const std::string&) {});
  }

  // Fragment `index` of frame `sequence` (bytes FrameBytes(length, sequence)).
  void Arrive(int32_t sequence,
              int32_t length,
              int64_t firstPacket,
              int index,
              int64_t now = 2000) {
    // Rebuilds the whole frame and points at this fragment's slice, so fragments of the same frame
    // agree byte for byte.
    Bytes bytes = FrameBytes(length, sequence);
    PacketHeader header = Fragment(sequence, length, firstPacket, index);
    receiver_.OnDataPacket(header, bytes.data() + Fragmentation::Offset(index), now);
  }

  AckPacket LastAck() {
    EXPECT_FALSE(sink_.sent.empty());
    // Returns an empty packet rather than reading back() of an empty vector; the EXPECT has
    // already marked the failure.
    if (sink_.sent.empty())
      return AckPacket();
    return AckPacket::Decode(sink_.sent.back().data(), sink_.sent.back().size());
  }

  RecordingSink sink_;
  TransportConsole console_;
  std::vector<std::pair<int32_t, Bytes>> delivered_;
  std::vector<float> losses_;
  // One callback records each delivered frame's sequence and a copy of its bytes; the other
  // records each loss sample.
  ReliableReceiver receiver_{96,
                             true,
                             &sink_,
                             &console_,
                             [this](const MediaFrame& frame) {
                               delivered_.emplace_back(
                                   frame.sequence, Bytes(frame.data, frame.data + frame.length));
                             },
                             [this](float loss) { losses_.push_back(loss); }};
};

TEST_F(ReliableReceiverTest, GapIsListedUntilTheLatePacketFillsIt) {
  // Four full fragments, packets 0 to 3.
  const int kLength = 4 * 1360;
  Arrive(0, kLength, 0, 0);
  Arrive(0, kLength, 0, 1);
  Arrive(0, kLength, 0, 3);
  // Packets 0 and 1 are here but 2 is not, so base stops at 1, and packet 3 above it leaves 2
  // listed as missing.
  EXPECT_EQ(receiver_.Base(), 1);
  EXPECT_EQ(receiver_.Missing(), std::set<int64_t>({2}));
  receiver_.SendAck(2100);
  AckPacket ack = LastAck();
  EXPECT_EQ(ack.base, 1);
  EXPECT_EQ(ack.missingCount, 1);
  // Offset 1 from base 1 names packet 2.
  EXPECT_EQ(ack.missing[0], 1);
  EXPECT_EQ(ack.highestFrame, 0);
  EXPECT_EQ(ack.lastDelivered, -1);
  // 500 + sequence 0, from Fragment.
  EXPECT_EQ(ack.frameSendTimeMs, 500);
  EXPECT_EQ(ack.ackTimeMs, 2100);
  EXPECT_TRUE(delivered_.empty());

  Arrive(0, kLength, 0, 2);
  // Packet 2 closes the gap, base moves past the already-held packet 3, and the completed frame is
  // delivered.
  EXPECT_EQ(receiver_.Base(), 3);
  EXPECT_TRUE(receiver_.Missing().empty());
  ASSERT_EQ(delivered_.size(), 1u);
  EXPECT_EQ(delivered_[0].second, FrameBytes(kLength, 0));
}

TEST_F(ReliableReceiverTest, AcknowledgementListsThe128LowestOfManyMissing) {
  // 202 fragments. With only packets 0 and 201 here, the 200 packets numbered 1 to 200 are
  // missing.
  const int kLength = 202 * 1360;
  Arrive(0, kLength, 0, 0);
  Arrive(0, kLength, 0, 201);
  receiver_.SendAck(2100);
  AckPacket ack = LastAck();
  EXPECT_EQ(ack.base, 0);
  ASSERT_EQ(ack.missingCount, 128);
  // Offsets 1 to 128 from base 0: the lowest missing packets, in order.
  for (int i = 0; i < 128; ++i)
    EXPECT_EQ(ack.missing[static_cast<size_t>(i)], i + 1);
}

TEST_F(ReliableReceiverTest, OnlyTheLastFragmentOfTheCurrentFrameIsAcknowledgedAtOnce) {
  const int kLength = 3 * 1360;
  Arrive(0, kLength, 0, 0);  // a new highest frame is acknowledged at once
  EXPECT_EQ(sink_.Take().size(), 1u);
  Arrive(0, kLength, 0, 1);
  EXPECT_TRUE(sink_.sent.empty());
  Arrive(0, kLength, 0, 2, 2040);
  ASSERT_EQ(sink_.sent.size(), 1u);
  AckPacket ack = LastAck();
  EXPECT_EQ(ack.base, 2);
  EXPECT_EQ(ack.lastDelivered, 0);
  // 2040 minus 2000, the arrival time of the frame's first fragment.
  EXPECT_EQ(ack.receiveDurationMs, 40);
  Arrive(1, 10, 3, 0);  // a new frame's first (and last) fragment
  EXPECT_EQ(sink_.sent.size(), 2u);
}

TEST_F(ReliableReceiverTest, LaterFrameWaitsForTheEarlierOne) {
  // Frame 1 (one 100-byte fragment at packet 2) is complete, but frame 0 (packets 0 and 1) is not.
  Arrive(1, 100, 2, 0);
  Arrive(0, 2000, 0, 1);
  EXPECT_TRUE(delivered_.empty());
  // Completing frame 0 releases both frames, in sequence order.
  Arrive(0, 2000, 0, 0);
  ASSERT_EQ(delivered_.size(), 2u);
  EXPECT_EQ(delivered_[0].first, 0);
  EXPECT_EQ(delivered_[0].second, FrameBytes(2000, 0));
  EXPECT_EQ(delivered_[1].first, 1);
  EXPECT_EQ(delivered_[1].second, FrameBytes(100, 1));
  EXPECT_EQ(receiver_.LastDelivered(), 1);
}

TEST_F(ReliableReceiverTest, RepeatedPacketsChangeNothing) {
  // Frame 0 arrives whole at packet 0. Frame 1 is 3000 bytes in three fragments at packets 1 to 3,
  // of which packet 2 is missing.
  Arrive(0, 10, 0, 0);
  Arrive(1, 3000, 1, 0);
  Arrive(1, 3000, 1, 2);
  size_t acks = sink_.sent.size();
  std::set<int64_t> missing = receiver_.Missing();
  Arrive(0, 10, 0, 0);    // at the base
  Arrive(1, 3000, 1, 2);  // above the base, already here
  // Duplicates bring no acknowledgement, no change to the gap list and no second delivery.
  EXPECT_EQ(sink_.sent.size(), acks);
  EXPECT_EQ(receiver_.Missing(), missing);
  EXPECT_EQ(delivered_.size(), 1u);
}

TEST_F(ReliableReceiverTest, InconsistentFragmentsAreNotCounted) {
  struct Case {
    const char* name;
    void (*spoil)(PacketHeader&);
  };
  // Each case either breaks one rule on fragment 1 of a 2000-byte frame (1360 + 640 bytes, packets
  // 0 and 1), or replaces it with a header that is consistent in itself but cannot belong at this
  // point.
  const Case cases[] = {
      {"index at count", [](PacketHeader& h) { h.fragmentIndex = h.fragmentCount; }},
      {"count not from length", [](PacketHeader& h) { h.fragmentCount = 5; }},
      {"length not from index", [](PacketHeader& h) { h.fragmentLength = 100; }},
      {"first packet elsewhere", [](PacketHeader& h) { h.firstPacket = 7; }},
      {"longer than a ring", [](PacketHeader& h) { h = Fragment(0, 2000 * 1360 + 1, 0, 1); }},
      {"frame beyond the window", [](PacketHeader& h) { h = Fragment(64, 2000, 0, 1); }},
      {"packet beyond the window", [](PacketHeader& h) { h = Fragment(1, 10, 2001, 0); }},
      {"other length than its frame", [](PacketHeader& h) { h = Fragment(0, 2001, 0, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Returns the receiver to its starting state, so no case sees another case's packets.
    receiver_.Reset();
    Arrive(0, 2000, 0, 0);  // frame 0 (2 fragments) has begun
    sink_.Take();
    PacketHeader header = Fragment(0, 2000, 0, 1);
    c.spoil(header);
    Bytes bytes(1360, 0xEE);
    receiver_.OnDataPacket(header, bytes.data(), 2000);
    EXPECT_EQ(receiver_.Base(), 0);
    EXPECT_TRUE(receiver_.Missing().empty());
    EXPECT_EQ(sink_.sent.size(), 0u);
    EXPECT_TRUE(delivered_.empty());
  }
  // Frame 0's first fragment from the last case is still held, so the proper second fragment
  // completes it with the expected bytes.
  Arrive(0, 2000, 0, 1);
  ASSERT_EQ(delivered_.size(), 1u);
  EXPECT_EQ(delivered_[0].second, FrameBytes(2000, 0));
}

TEST_F(ReliableReceiverTest, LossIsMeasuredWhenANewFrameBegins) {
  const int kLength = 4 * 1360;
  Arrive(0, kLength, 0, 0);
  Arrive(0, kLength, 0, 1);
  Arrive(0, kLength, 0, 3);  // packet 2 lost
  Arrive(1, 10, 4, 0);       // frame 1 opens the next sample: 4 expected, 3 received
  ASSERT_EQ(losses_.size(), 2u);
  // One packet lost of four expected gives 0.25. The first sample came when frame 0 began.
  EXPECT_FLOAT_EQ(losses_[1], 0.25f);
}

TEST_F(ReliableReceiverTest, AcknowledgementThreadRuleWaitsForSilence) {
  EXPECT_FALSE(receiver_.AckDue(100000));  // nothing received yet
  Arrive(0, 10, 0, 0, 2000);
  // After the last arrival at 2000, more than 10 ms of silence is needed: 2010 is not enough and
  // 2011 is.
  EXPECT_FALSE(receiver_.AckDue(2010));
  EXPECT_TRUE(receiver_.AckDue(2011));
  Arrive(2, 10, 2, 0, 3000);  // frame 2 waits for frame 1
  // While a frame is held back for an earlier one, more than 5 ms is enough: 3005 is too early and
  // 3006 is due.
  EXPECT_FALSE(receiver_.AckDue(3005));
  EXPECT_TRUE(receiver_.AckDue(3006));
}

}  // namespace
}  // namespace Sarvon
