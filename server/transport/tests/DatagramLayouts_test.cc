// Byte-exact vectors of every datagram and payload layout, the fragment arithmetic and the
// control-datagram rules.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "server/transport/AckPacket.h"
#include "server/transport/AudioPacketHeader.h"
#include "server/transport/ControlPacket.h"
#include "server/transport/CursorPacket.h"
#include "server/transport/Fragmentation.h"
#include "server/transport/PacketHeader.h"
#include "server/transport/PingPacket.h"
#include "server/transport/ProbePacket.h"
#include "server/transport/VideoPacketHeader.h"

namespace Sarvon {
namespace {

using Bytes = std::vector<uint8_t>;

// Keeps only the hex digits, so spaces merely group the vectors below; each pair of digits becomes
// one byte, and a lone trailing digit is dropped because the loop needs both digits of a pair, so
// "7f0" yields just 0x7f.
Bytes Hex(const std::string& text) {
  Bytes bytes;
  std::string digits;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c)))
      digits += c;
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Works for any layout with a static kSize and a const Encode that writes into a raw buffer; the
// 0xCC fill makes any byte Encode skips differ from the zero the expected vectors hold there.
template <typename Layout>
Bytes Encoded(const Layout& layout) {
  Bytes bytes(Layout::kSize, 0xCC);  // every byte must be written
  layout.Encode(bytes.data());
  return bytes;
}

TEST(PacketHeaderTest, EncodesLittleEndianAtItsOffsets) {
  PacketHeader header;
  header.payloadType = 96;
  header.kind = PacketHeader::kKindData;
  header.frameLength = 0x01020304;
  header.sequence = -2;
  header.packetNumber = 0x1122334455667788;
  header.firstPacket = -1;
  header.sendTimeMs = 0x0000018C12345678;
  header.fragmentCount = 2;
  header.fragmentIndex = 1;
  header.fragmentLength = 0x0102;
  // Offsets traced from these bytes: payloadType 0, kind 4 (kKindData writes 1), frameLength 8,
  // sequence 12, packetNumber 16, firstPacket 24, sendTimeMs 32, then the three 16-bit fragment
  // fields at 40, 42 and 44 and two zero bytes to make 48; negative values such as -2 appear in
  // two's complement as fe ff ff ff.
  Bytes expected =
      Hex("60000000 01000000 04030201 feffffff 8877665544332211 ffffffffffffffff"
          "785634128c010000 0200 0100 0201 0000");
  ASSERT_EQ(expected.size(), 48u);
  EXPECT_EQ(Encoded(header), expected);

  PacketHeader decoded = PacketHeader::Decode(expected.data(), expected.size());
  EXPECT_EQ(decoded.payloadType, 96u);
  EXPECT_EQ(decoded.sequence, -2);
  EXPECT_EQ(decoded.packetNumber, 0x1122334455667788);
  EXPECT_EQ(decoded.firstPacket, -1);
  EXPECT_EQ(decoded.sendTimeMs, 0x0000018C12345678);
  EXPECT_EQ(decoded.fragmentLength, 0x0102);
}

// Only the first 12 bytes arrive, covering payloadType, kind and frameLength; every field past
// them reads as 0 instead of being read beyond the given length.
TEST(PacketHeaderTest, FieldsBeyondTheReceivedLengthReadAsZero) {
  Bytes bytes = Hex("7f000000 7f000000 10000000");
  PacketHeader header = PacketHeader::Decode(bytes.data(), bytes.size());
  EXPECT_EQ(header.payloadType, 127u);
  EXPECT_EQ(header.frameLength, 16);
  EXPECT_EQ(header.sequence, 0);
  EXPECT_EQ(header.fragmentCount, 0);
}

TEST(PacketHeaderTest, PacketNumbersPastThirtyOneBitsSurviveTheRoundTrip) {
  PacketHeader header;
  header.packetNumber = (int64_t{1} << 31) + 5;  // past where a 32-bit counter would wrap
  Bytes bytes = Encoded(header);
  EXPECT_EQ(PacketHeader::Decode(bytes.data(), bytes.size()).packetNumber, (int64_t{1} << 31) + 5);
  header.packetNumber = 7;
  bytes = Encoded(header);
  // Bytes 16 to 23 hold the packet number as a full 64-bit little-endian word.
  EXPECT_EQ(Bytes(bytes.begin() + 16, bytes.begin() + 24), Hex("0700000000000000"));
}

TEST(AckPacketTest, EncodesItsFieldsAndMissingOffsets) {
  AckPacket ack;
  ack.payloadType = 96;
  ack.highestFrame = 5;
  ack.lastDelivered = 3;
  ack.base = 100;
  ack.frameSendTimeMs = 0x10;
  ack.ackTimeMs = 0x20;
  ack.receiveDurationMs = 7;
  ack.SetMissing({102, 105});
  // After payloadType and kind come highestFrame, lastDelivered, the 64-bit base, frameSendTimeMs
  // and ackTimeMs, then receiveDurationMs, the count 2 and the offsets 102 - 100 = 2 and 105 - 100
  // = 5 as 16-bit words.
  Bytes expected =
      Hex("60000000 02000000 05000000 03000000 6400000000000000 1000000000000000"
          "2000000000000000 07000000 02000000 0200 0500");
  // 48 bytes of fixed fields plus 128 two-byte offset slots make 304; the slots past the count are
  // encoded as zero.
  expected.resize(304, 0);
  EXPECT_EQ(Encoded(ack), expected);

  AckPacket decoded = AckPacket::Decode(expected.data(), expected.size());
  // kind was never set on ack, yet it reads back as 2.
  EXPECT_EQ(decoded.kind, 2u);
  EXPECT_EQ(decoded.base, 100);
  EXPECT_EQ(decoded.MissingPackets(), (std::vector<int64_t>{102, 105}));
}

TEST(AckPacketTest, MissingListIsCappedAt128LowestOffsets) {
  AckPacket ack;
  ack.base = 10;
  std::set<int64_t> missing;
  for (int64_t p = 11; p <= 210; ++p)
    missing.insert(p);  // 200 missing packets
  ack.SetMissing(missing);
  // The 200 offsets 1 to 200 are cut to the lowest 128, so the last listed packet is base 10 + 128
  // = 138.
  EXPECT_EQ(ack.missingCount, 128);
  for (size_t i = 0; i < 128; ++i)
    ASSERT_EQ(ack.missing[i], i + 1) << i;

  Bytes bytes = Encoded(ack);
  AckPacket decoded = AckPacket::Decode(bytes.data(), bytes.size());
  EXPECT_EQ(decoded.EntryCount(), 128u);
  EXPECT_EQ(decoded.MissingPackets().back(), 138);
}

TEST(AckPacketTest, OffsetListStopsAtTheFirstOffsetAbove65535) {
  AckPacket ack;
  ack.base = 0;
  ack.SetMissing({1, 70000, 70001, 2});  // ordered: 1, 2, 70000, 70001
  // The count keeps both offsets that cannot be written in 16 bits; only their entries stay 0.
  EXPECT_EQ(ack.missingCount, 4);
  EXPECT_EQ(ack.missing[0], 1);
  EXPECT_EQ(ack.missing[1], 2);
  EXPECT_EQ(ack.missing[2], 0);  // counted, left 0: names the base, which causes nothing
  EXPECT_EQ(ack.missing[3], 0);
}

TEST(AckPacketTest, ReceivedCountIsReadAsAtMost128AndNeverNegative) {
  struct Case {
    int32_t count;
    size_t entries;
  };
  // Decode clamps the count to 0..128: 500 gives 128, -5 gives 0, 3 stays 3, and MissingPackets
  // yields exactly that many entries even with the base at INT64_MAX and every slot 0xFFFF.
  for (Case c : {Case{500, 128}, Case{-5, 0}, Case{3, 3}}) {
    AckPacket ack;
    ack.base = INT64_MAX;  // a hostile base must not overflow
    ack.missingCount = c.count;
    ack.missing.fill(0xFFFF);
    Bytes bytes = Encoded(ack);
    AckPacket decoded = AckPacket::Decode(bytes.data(), bytes.size());
    EXPECT_EQ(decoded.EntryCount(), c.entries) << c.count;
    EXPECT_EQ(decoded.MissingPackets().size(), c.entries) << c.count;
  }
}

TEST(PingPacketTest, EncodesItsFortyTwoBytes) {
  PingPacket ping;
  ping.sequence = 7;
  ping.sendTimeMs = 0x0102030405060708;
  std::memcpy(ping.sessionId, "ABCDEFGHIJ", 10);
  ping.loss = 0.25f;
  ping.bandwidth = 1000;
  ping.rto = 200;
  ping.rtt = -1;
  // The first word 0xFFFE marks a ping; then come the sequence, the 64-bit send time, the 10-byte
  // session id at 16, loss as a float at 26 (0.25 is 0x3E800000), bandwidth at 30, rto at 34 and
  // rtt at 38, 42 bytes in all.
  Bytes expected =
      Hex("feff0000 07000000 0807060504030201 4142434445464748494a 0000803e e8030000"
          "c8000000 ffffffff");
  ASSERT_EQ(expected.size(), 42u);
  EXPECT_EQ(Encoded(ping), expected);

  PingPacket decoded = PingPacket::Decode(expected.data(), expected.size());
  NetworkStats stats = decoded.Stats();
  EXPECT_EQ(stats.bandwidth, 1000);
  EXPECT_FLOAT_EQ(stats.loss, 0.25f);
  EXPECT_EQ(stats.rto, 200);
  EXPECT_EQ(stats.rtt, -1);
}

TEST(PingPacketTest, AnswerChangesOnlyLossAndBandwidth) {
  PingPacket ping;
  ping.sequence = 3;
  ping.loss = 0.5f;
  ping.bandwidth = 123456;
  ping.rto = 90;
  ping.rtt = 40;
  Bytes buffer(1500, 0);
  ping.Encode(buffer.data());
  Bytes answer = buffer;
  // The answer is written in place over a copy of the encoded ping.
  PingPacket::WriteAnswerValues(answer.data(), 0.0f, 0);
  for (size_t i = 0; i < 42; ++i) {
    // Bytes 26 to 29 hold loss and 30 to 33 bandwidth, the only bytes of the 42 that
    // WriteAnswerValues may change.
    if (i >= 26 && i < 34) {
      EXPECT_EQ(answer[i], 0) << i;
    } else {
      EXPECT_EQ(answer[i], buffer[i]) << i;
    }
  }
}

TEST(PingPacketTest, ShortPingReadsMissingFieldsAsZero) {
  PingPacket full;
  full.sequence = 9;
  std::memcpy(full.sessionId, "0123456789", 10);
  full.rtt = 77;
  Bytes bytes = Encoded(full);
  // Twenty bytes end four bytes into the id, which starts at 16, so only "0123" survives and the
  // rest of the id and rtt decode as zero.
  PingPacket shortPing = PingPacket::Decode(bytes.data(), 20);  // cut inside the session id
  EXPECT_EQ(shortPing.sequence, 9u);
  EXPECT_EQ(std::string(shortPing.sessionId, 10), std::string("0123\0\0\0\0\0\0", 10));
  EXPECT_EQ(shortPing.rtt, 0);
}

TEST(ControlPacketTest, FirstWordTellsTheKind) {
  struct Case {
    std::string hex;
    DatagramKind kind;
  };
  // Classify reads the whole first 32-bit word and the length: exactly four bytes of 0xFFFE are a
  // runt, five or more a ping, 0xFFFD a probe, 0xFFFC a close, and any other word, such as
  // 0x0001FFFE from feff0100, goes to the channels.
  for (const Case& c :
       {Case{"feff0000", DatagramKind::kRunt}, Case{"feff000000", DatagramKind::kPing},
        Case{"fdff000000", DatagramKind::kProbe}, Case{"fcff000000", DatagramKind::kClose},
        Case{"60000000 01", DatagramKind::kChannel}, Case{"feff0100 00", DatagramKind::kChannel}}) {
    Bytes bytes = Hex(c.hex);
    EXPECT_EQ(ControlPacket::Classify(bytes.data(), bytes.size()), c.kind) << c.hex;
  }
}

TEST(ProbePacketTest, AnswerIsExactly1400Bytes) {
  Bytes probe = Hex("fdff0000 0102030405 06");
  // Starting from 0xCC proves the zero padding is really written: the 10-byte probe is copied and
  // padded with zeros to 1400, while a 1500-byte probe below is cut to its first 1400 bytes.
  Bytes answer(ProbePacket::kAnswerSize, 0xCC);
  ProbePacket::WriteAnswer(probe.data(), probe.size(), answer.data());
  Bytes expected = probe;
  expected.resize(1400, 0);
  EXPECT_EQ(answer, expected);

  Bytes longProbe(1500);
  for (size_t i = 0; i < longProbe.size(); ++i)
    longProbe[i] = static_cast<uint8_t>(i * 7);
  ProbePacket::WriteAnswer(longProbe.data(), longProbe.size(), answer.data());
  EXPECT_EQ(answer, Bytes(longProbe.begin(), longProbe.begin() + 1400));
}

TEST(FragmentationTest, CountsAndBoundaries) {
  struct Case {
    int64_t length;
    int count;
    int lastLength;
  };
  // Fragments carry 1360 bytes each and the count rounds up, with 0 for lengths of 0 or below:
  // 64000000 needs 47059 fragments, the first 47058 hold 63998880 bytes and the last the remaining
  // 1120; an index equal to the count has length 0.
  for (Case c : {Case{0, 0, 0}, Case{-1, 0, 0}, Case{1, 1, 1}, Case{1360, 1, 1360},
                 Case{1361, 2, 1}, Case{2720, 2, 1360}, Case{64000000, 47059, 1120}}) {
    EXPECT_EQ(Fragmentation::Count(c.length), c.count) << c.length;
    if (c.count == 0)
      continue;
    EXPECT_EQ(Fragmentation::Length(c.length, c.count - 1), c.lastLength) << c.length;
    if (c.count > 1) {
      EXPECT_EQ(Fragmentation::Length(c.length, 0), 1360) << c.length;
    }
    EXPECT_EQ(Fragmentation::Length(c.length, c.count), 0) << c.length;
  }
}

TEST(FragmentationTest, WritesEachFragmentAsOneMediaDatagram) {
  Bytes frame(1361);
  for (size_t i = 0; i < frame.size(); ++i)
    frame[i] = static_cast<uint8_t>(i);
  PacketHeader header;
  header.payloadType = 126;
  header.kind = 126;
  header.frameLength = 1361;
  header.sequence = 4;
  Bytes out(Fragmentation::kMaxMediaDatagramSize);

  header.packetNumber = 10;
  // The 48-byte header plus 1360 payload bytes give 1408; WriteFragment fills fragmentCount,
  // fragmentIndex and fragmentLength from frameLength and the index, but takes packetNumber from
  // the header as given.
  ASSERT_EQ(Fragmentation::WriteFragment(header, frame.data(), 0, out.data()), 1408u);
  PacketHeader first = PacketHeader::Decode(out.data(), out.size());
  EXPECT_EQ(first.fragmentCount, 2);
  EXPECT_EQ(first.fragmentIndex, 0);
  EXPECT_EQ(first.fragmentLength, 1360);
  EXPECT_EQ(Bytes(out.begin() + 48, out.begin() + 1408),
            Bytes(frame.begin(), frame.begin() + 1360));

  header.packetNumber = 11;
  ASSERT_EQ(Fragmentation::WriteFragment(header, frame.data(), 1, out.data()), 49u);
  PacketHeader second = PacketHeader::Decode(out.data(), 49);
  EXPECT_EQ(second.fragmentIndex, 1);
  EXPECT_EQ(second.fragmentLength, 1);
  EXPECT_EQ(second.packetNumber, 11);
  EXPECT_EQ(out[48], frame[1360]);

  // An index past the last fragment, like a frame of length 0, writes nothing and returns 0.
  EXPECT_EQ(Fragmentation::WriteFragment(header, frame.data(), 2, out.data()), 0u);
  header.frameLength = 0;  // a frame of length 0 makes no datagram
  EXPECT_EQ(Fragmentation::WriteFragment(header, frame.data(), 0, out.data()), 0u);
}

TEST(FragmentationTest, ReceivedFragmentMustFitItsDatagramAndBuffer) {
  struct Case {
    int32_t frameLength;
    uint16_t index;
    uint16_t fragmentLength;
    size_t datagramLength;
    int64_t capacity;
    bool fits;
  };
  // Fits needs a positive frameLength, a datagram of at least 48 plus fragmentLength bytes, a
  // length no larger than the 1360 of fragment 0 (1361 fails though the datagram holds it), and an
  // end at index times 1360 plus the length within both the frame and the capacity: 1360 + 2
  // overruns a 1361-byte frame, 376 * 1360 + 640 is exactly 512000, and 641 overruns the capacity
  // by one though the frame is longer.
  for (Case c : {Case{1361, 1, 1, 49, 1361, true}, Case{1361, 1, 1, 48, 1361, false},
                 Case{2000, 0, 1361, 1409, 512000, false}, Case{0, 0, 1, 49, 512000, false},
                 Case{-5, 0, 1, 49, 512000, false}, Case{1361, 1, 2, 50, 1361, false},
                 Case{600000, 375, 1360, 1408, 512000, true},
                 Case{600000, 376, 640, 688, 512000, true},  // ends exactly at the buffer's end
                 Case{600000, 376, 641, 689, 512000, false}}) {
    PacketHeader header;
    header.frameLength = c.frameLength;
    header.fragmentIndex = c.index;
    header.fragmentLength = c.fragmentLength;
    EXPECT_EQ(Fragmentation::Fits(header, c.datagramLength, c.capacity), c.fits)
        << c.frameLength << " " << c.index << " " << c.fragmentLength;
  }
}

TEST(FramePayloadTest, VideoHeaderBytes) {
  VideoPacketHeader header;
  header.width = 1920;
  header.height = 1080;
  header.frameKind = VideoPacketHeader::kKeyFrame;
  header.length = 0x00012345;
  // Width 1920 and height 1080 as 16-bit words, the key-frame kind as the single byte 03, then the
  // 32-bit length: 9 bytes.
  Bytes expected = Hex("8007 3804 03 45230100");
  EXPECT_EQ(Encoded(header), expected);
  VideoPacketHeader decoded = VideoPacketHeader::Decode(expected.data(), expected.size());
  EXPECT_TRUE(decoded.IsKeyFrame());
  EXPECT_EQ(decoded.length, 0x00012345u);
}

TEST(FramePayloadTest, AudioHeaderBytes) {
  AudioPacketHeader header;
  header.captureRate = 44100;
  header.length = 300;
  // Only captureRate and length are set, yet the rate at 0 comes out as 48000 (0xBB80) and
  // bitsPerSample as 16 in the last word; the word at 2 holds 2, and captureRate 44100 is 0xAC44.
  Bytes expected = Hex("80bb 0200 44ac 2c010000 1000");
  EXPECT_EQ(Encoded(header), expected);
  AudioPacketHeader decoded = AudioPacketHeader::Decode(expected.data(), expected.size());
  EXPECT_EQ(decoded.rate, 48000);
  EXPECT_EQ(decoded.captureRate, 44100);
  EXPECT_EQ(decoded.length, 300u);
  EXPECT_EQ(decoded.bitsPerSample, 16);
  EXPECT_EQ(AudioPacketHeader::kMaxAudioBytes, 1012u);
}

TEST(FramePayloadTest, CursorFrameAndEventBytes) {
  CursorPacket frame;
  frame.type = CursorPacket::kTypePng;
  frame.hotspotX = 3;
  frame.hotspotY = 4;
  frame.width = 32;
  frame.height = 48;
  frame.imageLength = 0x1234;
  // A one-byte type (kTypePng is 1), four 16-bit words for the hotspot and size, the 32-bit image
  // length and two zero bytes: 15 bytes.
  Bytes expected = Hex("01 0300 0400 2000 3000 34120000 0000");
  EXPECT_EQ(Encoded(frame), expected);
  CursorPacket decoded = CursorPacket::Decode(expected.data(), expected.size());
  EXPECT_EQ(decoded.hotspotY, 4);
  EXPECT_EQ(decoded.imageLength, 0x1234u);

  // The cursor-hidden event and a captured transparent cursor share type 4; the event is
  // 15 bytes with every byte but the type 0.
  Bytes hidden = Encoded(CursorPacket::Event(CursorPacket::kEventCursorHidden));
  EXPECT_EQ(hidden, Hex("04 0000 0000 0000 0000 00000000 0000"));
  EXPECT_EQ(CursorPacket::kEventCursorHidden, CursorPacket::kTypeTransparent);
  // The mouse-input event carries type 7 in its first byte.
  EXPECT_EQ(Encoded(CursorPacket::Event(CursorPacket::kEventMouseInput))[0], 7);
}

}  // namespace
}  // namespace Sarvon
