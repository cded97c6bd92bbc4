// webrtcbin to headless Chromium: the server side offers through the test relay to the client
// page (outside/client), which answers, decodes and reports back.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <malloc.h>

#include <cstring>
#include <list>
#include <memory>

#include "ChromiumProcess.h"
#include "MediaProbes.h"
#include "ServerSide.h"
#include "TestRelay.h"
#include "rtc/gst/GstPeerConnection.h"
#include "rtc/gst/GstRuntime.h"
#include "tests/support/NetworkNamespace.h"

namespace {

using std::chrono::milliseconds;
using PC = webrtc::PeerConnectionInterface;

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += k[b >> 4];
    s += k[b & 15];
  }
  return s;
}

// Bytes the allocator has handed out and not yet had back.
size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Weak references to every element of webrtcbin's data channel bins (the channel's appsrc and
// appsink, each in a bin of its own), taken while the session runs.
class ChannelElements {
 public:
  explicit ChannelElements(GstElement* webrtcbin) {
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(webrtcbin));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
      GstObject* element = GST_OBJECT(g_value_get_object(&item));
      GstObject* parent = gst_object_get_parent(element);
      if (parent && std::strcmp(G_OBJECT_TYPE_NAME(parent), "WebRTCErrorIgnoreBin") == 0)
        g_weak_ref_init(&refs_.emplace_back(), element);
      if (parent)
        gst_object_unref(parent);
      g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
  }
  ~ChannelElements() {
    for (GWeakRef& ref : refs_)
      g_weak_ref_clear(&ref);
  }
  size_t size() const { return refs_.size(); }
  int Alive() {
    int alive = 0;
    for (GWeakRef& ref : refs_) {
      if (GObject* object = static_cast<GObject*>(g_weak_ref_get(&ref))) {
        ++alive;
        g_object_unref(object);
      }
    }
    return alive;
  }

 private:
  std::list<GWeakRef> refs_;  // a GWeakRef must not move
};

class ChromiumSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::InPrivateNetwork())
      GTEST_SKIP() << "no private network namespace";
    if (!ChromiumProcess::Available())
      GTEST_SKIP() << "no chromium";
  }

  void OnPageMessage(ServerSide& server, const std::string& text) {
    Json::Value msg;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &msg, &errors) || !msg.isObject())
      return;
    const std::string type = msg["type"].asString();
    if (type == "answer") {
      server.SetAnswer(msg["sdp"].asString());
    } else if (type == "candidate") {
      server.AddRemoteCandidate(msg["sdpMid"].asString(), msg["sdpMLineIndex"].asInt(),
                                msg["candidate"].asString());
    } else if (type == "stats") {
      stats = msg;
    }
  }

  // The server side's local candidates go to the page as it expects them.
  static void ForwardCandidates(ServerSide& server, TestRelay& relay) {
    server.onLocalCandidate = [&relay](const std::string& c, const std::string& mid, int mline) {
      Json::Value msg;
      msg["type"] = "candidate";
      msg["candidate"] = c;
      msg["sdpMid"] = mid;
      msg["sdpMLineIndex"] = mline;
      relay.Send(Json::writeString(Json::StreamWriterBuilder(), msg));
    };
  }

  Json::Value stats;
};

TEST_F(ChromiumSessionTest, ChromiumDecodesVideoReceivesAudioAndTalksOnTheChannel) {
  ServerSide::Options options;
  options.width = 640;
  options.height = 360;
  ServerSide server(options);
  TestRelay relay(TOLVANE_CLIENT_PAGE_DIR,
                  [&](const std::string& text) { OnPageMessage(server, text); });
  ASSERT_TRUE(relay.Start("10.200.0.1", 8089));
  ForwardCandidates(server, relay);

  ChromiumProcess chromium;
  ASSERT_TRUE(chromium.Start("http://10.200.0.1:8089/index.html?ws=ws://10.200.0.1:8089/ws"));
  ASSERT_TRUE(server.PumpUntil([&] { return relay.connected(); }, milliseconds(20000)))
      << "the page did not connect";

  ASSERT_TRUE(server.Start());
  DropFirstAccessUnit(static_cast<rtc::gst::GstPeerConnection*>(server.pc.get())->webrtcbin());
  // Making the offer can take several seconds in the asan build on a busy machine.
  ASSERT_TRUE(server.PumpUntil([&] { return !server.offer.empty(); }, milliseconds(20000)));
  Json::Value offer;
  offer["type"] = "offer";
  offer["sdp"] = server.offer;
  ASSERT_TRUE(relay.Send(Json::writeString(Json::StreamWriterBuilder(), offer)));
  ASSERT_TRUE(server.PumpUntil([&] { return server.remoteSet; }, milliseconds(10000)))
      << server.remoteError;
  ASSERT_TRUE(server.PumpUntil([&] { return server.channelOpen && stats["dcOpen"].asBool(); },
                               milliseconds(10000)));

  // Frames of the size sent are decoded, and Opus arrives.
  ASSERT_TRUE(server.PumpUntil(
      [&] { return stats["framesDecoded"].asInt() >= 30 && stats["audioPackets"].asInt() >= 20; },
      milliseconds(15000)))
      << Json::writeString(Json::StreamWriterBuilder(), stats);
  EXPECT_EQ(stats["frameWidth"].asInt(), options.width);
  EXPECT_EQ(stats["frameHeight"].asInt(), options.height);

  // The first key frame never arrived: the picture only came after Chromium asked for one.
  auto* encoder = server.encoders->last.load();
  ASSERT_NE(encoder, nullptr);
  EXPECT_GE(encoder->keyRequests(), 2);
  EXPECT_GE(static_cast<rtc::gst::GstPeerConnection*>(server.pc.get())->keyFrameRequests(), 1u);

  // The channel is the unordered one without retransmissions; binary records go both ways.
  EXPECT_EQ(stats["dcLabel"].asString(), "option_label");
  EXPECT_FALSE(stats["dcOrdered"].asBool());
  EXPECT_EQ(stats["dcMaxRetransmits"].asInt(), 0);
  std::vector<uint8_t> cursor(1213, 0xAB);
  const uint8_t header[] = {0x01, 0x04, 0x00, 0x02, 0x00, 0x20, 0x00,
                            0x20, 0x00, 0x00, 0x00, 0xB0, 0x04};
  std::copy(std::begin(header), std::end(header), cursor.begin());
  ASSERT_TRUE(server.Send(cursor));
  ASSERT_TRUE(server.PumpUntil([&] { return stats["dcIn"].asInt() >= 1; }, milliseconds(5000)));
  EXPECT_EQ(stats["lastDcIn"].asString(),
            Hex(std::vector<uint8_t>(cursor.begin(), cursor.begin() + 64)));
  Json::Value sendCmd;
  sendCmd["type"] = "send";
  sendCmd["hex"] = "090909010203";
  relay.Send(Json::writeString(Json::StreamWriterBuilder(), sendCmd));
  ASSERT_TRUE(server.PumpUntil([&] { return !server.received.empty(); }, milliseconds(5000)));
  EXPECT_EQ(server.received.back(), (std::vector<uint8_t>{9, 9, 9, 1, 2, 3}));

  // Keyboard, mouse and wheel input arrive as 21-byte records.
  const size_t before = server.received.size();
  Json::Value check;
  check["type"] = "input-check";
  relay.Send(Json::writeString(Json::StreamWriterBuilder(), check));
  ASSERT_TRUE(
      server.PumpUntil([&] { return server.received.size() >= before + 3; }, milliseconds(5000)));
  const std::vector<uint8_t> key = server.received[before];
  const std::vector<uint8_t> press = server.received[before + 1];
  const std::vector<uint8_t> wheel = server.received[before + 2];
  ASSERT_EQ(key.size(), 21u);
  ASSERT_EQ(press.size(), 21u);
  ASSERT_EQ(wheel.size(), 21u);
  EXPECT_EQ(key[13], 1);   // CapsLock on
  EXPECT_EQ(key[14], 1);   // one key held
  EXPECT_EQ(key[15], 65);  // 'A'
  EXPECT_EQ(press[3], 1);  // left button
  const int x = press[4] | press[5] << 8, y = press[6] | press[7] << 8;
  EXPECT_NEAR(x, 0x3FFF, 0x200);
  EXPECT_NEAR(y, 0x3FFF, 0x200);
  EXPECT_EQ(wheel[2], 1);  // one step up
  EXPECT_EQ(wheel[3], 1);  // button still held
  EXPECT_FALSE(
      std::count(server.iceStates.begin(), server.iceStates.end(), PC::kIceConnectionDisconnected));

  // Closing the page: reported disconnected within the watchdog time.
  const int64_t closedAt = rtc::gst::GstRuntime::NowMs();
  chromium.Kill();
  ASSERT_TRUE(server.PumpUntil([&] { return server.disconnectedAtMs != 0; },
                               milliseconds(options.watchdogMs + 3000)));
  EXPECT_LE(server.disconnectedAtMs - closedAt, options.watchdogMs + 1000);
  EXPECT_EQ(server.wrongThreadCalls, 0);
}

TEST_F(ChromiumSessionTest, PageClosingItsConnectionIsReportedDisconnectedAndReleased) {
  ServerSide::Options options;
  ServerSide server(options);
  TestRelay relay(TOLVANE_CLIENT_PAGE_DIR,
                  [&](const std::string& text) { OnPageMessage(server, text); });
  ASSERT_TRUE(relay.Start("10.200.0.1", 8089));
  ForwardCandidates(server, relay);
  ChromiumProcess chromium;
  ASSERT_TRUE(chromium.Start("http://10.200.0.1:8089/index.html?ws=ws://10.200.0.1:8089/ws"));
  ASSERT_TRUE(server.PumpUntil([&] { return relay.connected(); }, milliseconds(20000)));
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.PumpUntil([&] { return !server.offer.empty(); }, milliseconds(20000)));
  Json::Value offer;
  offer["type"] = "offer";
  offer["sdp"] = server.offer;
  ASSERT_TRUE(relay.Send(Json::writeString(Json::StreamWriterBuilder(), offer)));
  ASSERT_TRUE(
      server.PumpUntil([&] { return stats["framesDecoded"].asInt() >= 5; }, milliseconds(15000)));

  ChannelElements channelElements(
      static_cast<rtc::gst::GstPeerConnection*>(server.pc.get())->webrtcbin());
  ASSERT_EQ(channelElements.size(), 2u);

  // The page closes its peer connection (the browser stays): the data channel goes away with it.
  Json::Value bye;
  bye["type"] = "bye";
  const int64_t closedAt = rtc::gst::GstRuntime::NowMs();
  relay.Send(Json::writeString(Json::StreamWriterBuilder(), bye));
  ASSERT_TRUE(server.PumpUntil([&] { return server.disconnectedAtMs != 0; },
                               milliseconds(options.watchdogMs + 3000)));
  EXPECT_LE(server.disconnectedAtMs - closedAt, options.watchdogMs + 1000);

  // Chromium aborted the association: what the server still sends fails under the channel,
  // which then refuses to send (it is closing, with an error). Once the connection is closed
  // nothing of the channel is left.
  ASSERT_TRUE(server.PumpUntil([&] { return !server.Send({1, 2, 3}); }, milliseconds(5000)));
  // What it refuses is not kept.
  const size_t heapBefore = HeapInUse();
  const std::vector<uint8_t> block(4096, 7);
  for (int i = 0; i < 2000; ++i)
    EXPECT_FALSE(server.Send(block)) << i;
  const size_t heapAfter = HeapInUse();
  EXPECT_LT(heapAfter, heapBefore + 2 * 1024 * 1024)
      << "2,000 refused messages of 4 KB left " << (heapAfter - heapBefore) / 1024 << " KB";
  server.Close();
  EXPECT_TRUE(server.PumpUntil([&] { return channelElements.Alive() == 0; }, milliseconds(5000)))
      << channelElements.Alive() << " of the channel's elements are left";
  EXPECT_EQ(server.wrongThreadCalls, 0);
}

}  // namespace
