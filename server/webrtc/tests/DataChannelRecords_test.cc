// The data channel's records byte for byte, the routing of client messages, and the cursor pump
// with a scripted capture handing its frames to the session's cursor records.
#include "server/webrtc/DataChannelRecords.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/DataChannel.h"
#include "server/core/CursorPump.h"
#include "server/webrtc/CursorRecordSender.h"
#include "tests/support/EventLog.h"

namespace Sarvon {
namespace {

using Bytes = std::vector<uint8_t>;

CursorFrame Frame(int type, int w, int h, int hx, int hy, int length, uint8_t* data) {
  // Value-initialising zeroes every field the function does not set.
  CursorFrame frame{};
  frame.type = type;
  frame.width = w;
  frame.height = h;
  frame.hotspot_x = hx;
  frame.hotspot_y = hy;
  frame.length = length;
  frame.data = data;
  return frame;
}

TEST(DataChannelRecords, CursorRecordHeaderAndImage) {
  Bytes png(70000);
  for (size_t i = 0; i < png.size(); ++i)
    png[i] = static_cast<uint8_t>(i * 7);
  Bytes record;

  // A record is a 13-byte header followed by the image. The header holds the type byte, then
  // hotspot x, hotspot y, width and height as 16-bit little-endian values, then two zero bytes,
  // then the 16-bit length. For example, 1200 is 0x04B0, written as B0 04.
  ASSERT_TRUE(BuildCursorRecord(Frame(1, 32, 32, 4, 2, 1200, png.data()), 65536, &record));
  ASSERT_EQ(record.size(), 1213u);
  EXPECT_EQ(Bytes(record.begin(), record.begin() + 13),
            (Bytes{0x01, 0x04, 0x00, 0x02, 0x00, 0x20, 0x00, 0x20, 0x00, 0x00, 0x00, 0xB0, 0x04}));
  EXPECT_EQ(Bytes(record.begin() + 13, record.end()), Bytes(png.begin(), png.begin() + 1200));

  // A transparent cursor: size and hotspot, no image; 16-bit fields keep their low bits.
  ASSERT_TRUE(BuildCursorRecord(Frame(4, 0x10048, 48, -1, 3, 0, png.data()), 65536, &record));
  EXPECT_EQ(record,
            (Bytes{0x04, 0xFF, 0xFF, 0x03, 0x00, 0x48, 0x00, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00}));

  // Without a size limit an image above 65,535 bytes goes whole while its length field wraps.
  ASSERT_TRUE(BuildCursorRecord(Frame(1, 256, 256, 0, 0, 70000, png.data()), 1 << 20, &record));
  EXPECT_EQ(record.size(), 70013u);
  EXPECT_EQ(record[11], 70000 & 0xFF);
  EXPECT_EQ(record[12], (70000 >> 8) & 0xFF);
}

TEST(DataChannelRecords, CursorRecordRefusedWhenItCannotBeSentWhole) {
  // One byte more than kCursorImageCapacity, so the over-capacity case still passes a real
  // pointer.
  Bytes png(kCursorImageCapacity + 1);
  // The record starts non-empty, so each failed build is seen clearing it.
  Bytes record{1};
  // With the 13-byte header, the largest image the channel's limit admits is limit - 13 bytes.
  const size_t limit = webrtc::DataChannelInterface::kMaxMessageSize;
  struct {
    const char* name;
    int length;
    uint8_t* data;
    bool ok;
  } cases[] = {
      {"largest that fits the channel", static_cast<int>(limit - 13), png.data(), true},
      {"one byte over the channel's limit", static_cast<int>(limit - 12), png.data(), false},
      {"negative length", -1, png.data(), false},
      {"above the image buffer", kCursorImageCapacity + 1, png.data(), false},
      {"image without a buffer", 10, nullptr, false},
      {"no image, no buffer", 0, nullptr, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildCursorRecord(Frame(1, 32, 32, 0, 0, c.length, c.data), limit, &record), c.ok)
        << c.name;
    if (!c.ok) {
      EXPECT_TRUE(record.empty()) << c.name;
    }
  }
}

TEST(DataChannelRecords, FixedRecords) {
  // The hidden-cursor record is type 3 with every other byte zero. The control event record
  // carries only type byte 7, and the value passed does not appear in its bytes.
  EXPECT_EQ(CursorHiddenRecord(), (Bytes{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ControlEventRecord(0x1207), (Bytes{7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  Bytes record;
  // Coordinates are written as 32-bit little-endian values at bytes 1 to 4 and 5 to 8. Here x is
  // 960 * 32767 / 1920 = 16383 = 0x3FFF, and y is 0.
  ASSERT_TRUE(BuildMousePositionRecord(960, 0, 1920, 1080, &record));
  EXPECT_EQ(record, (Bytes{8, 0xFF, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Coordinates are signed 16-bit: 65535 is -1, which scales to -17 (truncating division).
  ASSERT_TRUE(BuildMousePositionRecord(65535, -1080, 1920, 1080, &record));
  // Here y is -1080 * 32767 / 1080 = -32767, written as 01 80 FF FF.
  EXPECT_EQ(record, (Bytes{8, 0xEF, 0xFF, 0xFF, 0xFF, 0x01, 0x80, 0xFF, 0xFF, 0, 0, 0, 0}));
  // A zero width or a negative height is refused, and the record is cleared.
  EXPECT_FALSE(BuildMousePositionRecord(1, 1, 0, 1080, &record));
  EXPECT_TRUE(record.empty());
  EXPECT_FALSE(BuildMousePositionRecord(1, 1, 1920, -1, &record));
}

// Logs every call as text, so a case can compare both which calls were made and their order.
class RecordingTarget : public ClientMessageTarget {
 public:
  void NotifyCursorStatus(int status) override {
    calls.push_back("cursor " + std::to_string(status));
  }
  void InputZmarlOptions(const uint8_t* data, int length, int mode) override {
    // Logs the length, the mode and the first byte, or -1 when the length is 0.
    calls.push_back("input " + std::to_string(length) + " " + std::to_string(mode) + " " +
                    std::to_string(length > 0 ? data[0] : -1));
  }
  void OnClientCommand(uint8_t a, uint8_t b, uint8_t c) override {
    calls.push_back("command " + std::to_string(a) + std::to_string(b) + std::to_string(c));
  }
  std::vector<std::string> calls;
};

// Only a six-byte message starting 9, 9, 9 is a command, passing its last three bytes. Everything
// else is input with mode 200, or mode 201 when relative. A hidden cursor first reports status 0.
TEST(DataChannelRecords, ClientMessagesRouted) {
  struct {
    const char* name;
    Bytes message;
    bool hidden;
    bool relative;
    std::vector<std::string> calls;
  } cases[] = {
      {"command", {9, 9, 9, 1, 2, 3}, false, false, {"command 123"}},
      {"not a command", {9, 9, 8, 1, 2, 3}, false, false, {"input 6 200 9"}},
      {"seven bytes", {9, 9, 9, 1, 2, 3, 4}, false, false, {"input 7 200 9"}},
      {"relative mouse", {1, 2}, false, true, {"input 2 201 1"}},
      {"hidden before input", {5}, true, false, {"cursor 0", "input 1 200 5"}},
      {"hidden before command", {9, 9, 9, 0, 0, 1}, true, false, {"cursor 0", "command 001"}},
  };
  for (const auto& c : cases) {
    RecordingTarget target;
    RouteClientMessage(c.message.data(), c.message.size(), c.hidden, c.relative, target);
    EXPECT_EQ(target.calls, c.calls) << c.name;
  }
}

// A capture scripted frame by frame; the pump's records are collected until enough arrived.
class CursorPumpTest : public testing::Test {
 protected:
  CursorPump::Callbacks Callbacks() {
    CursorPump::Callbacks callbacks;
    callbacks.capture = [this](CursorFrame* frame) {
      std::lock_guard<std::mutex> hold(lock_);
      // Past the end of the script the capture returns 0 and leaves the frame untouched, so the
      // pump sees the previous frame again.
      if (next_ < script_.size()) {
        const CursorFrame& f = script_[next_++];
        if (f.type < 0)
          return -1;  // a failed capture leaves the frame as it was
        // The pump's own image pointer is kept while the scripted fields are copied over it,
        // because the scripted frames carry nullptr data. The image is then filled with 0xA0 + i.
        uint8_t* data = frame->data;
        *frame = f;
        frame->data = data;
        for (int i = 0; i < f.length; ++i)
          data[i] = static_cast<uint8_t>(0xA0 + i);
      }
      return 0;
    };
    // Sends records through CursorRecordSender with the channel's size limit. The cursor statuses
    // and the record bytes go to separate logs.
    callbacks.deliver = CursorRecordSender(
        webrtc::DataChannelInterface::kMaxMessageSize,
        [this](int status) {
          std::lock_guard<std::mutex> hold(lock_);
          statuses_.push_back(status);
        },
        [this](const uint8_t* data, size_t size) { records_.Add(Bytes(data, data + size)); });
    return callbacks;
  }

  bool WaitForRecords(size_t count) { return records_.WaitForCount(count); }

  std::mutex lock_;
  std::vector<CursorFrame> script_;  // guarded by lock_
  size_t next_ = 0;                  // guarded by lock_
  std::vector<int> statuses_;        // guarded by lock_
  testing_support::EventLog<Bytes> records_;
};

TEST_F(CursorPumpTest, SendsEachCaptureAndRepeatsTheLastOneAfterAFailure) {
  // The script, in order: an image cursor with 3 bytes, a failed capture, a hidden cursor, a 1x1
  // type-0 cursor, an image too large for the channel, and a transparent cursor.
  script_ = {Frame(1, 32, 32, 4, 2, 3, nullptr),     Frame(-1, 0, 0, 0, 0, 0, nullptr),
             Frame(3, 0, 0, 0, 0, 0, nullptr),       Frame(0, 1, 1, 0, 0, 0, nullptr),
             Frame(1, 32, 32, 0, 0, 70000, nullptr), Frame(4, 8, 8, 1, 1, 0, nullptr)};
  std::atomic<uint8_t> hidden{0};
  CursorPump pump(Callbacks(), &hidden, std::chrono::milliseconds(1));
  pump.Start();
  // The fifth capture is too large for the channel and is not sent.
  ASSERT_TRUE(WaitForRecords(6));
  pump.Stop();
  const std::vector<Bytes> records = records_.Events();
  std::lock_guard<std::mutex> hold(lock_);
  const Bytes first{1, 4, 0, 2, 0, 32, 0, 32, 0, 0, 0, 3, 0, 0xA0, 0xA1, 0xA2};
  const Bytes transparent{4, 1, 0, 1, 0, 8, 0, 8, 0, 0, 0, 0, 0};
  EXPECT_EQ(records[0], first);
  EXPECT_EQ(records[1], first);  // the failed capture
  EXPECT_EQ(records[2], (Bytes{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(records[3], (Bytes{0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(records[4], transparent);
  EXPECT_EQ(records[5], transparent);  // nothing scripted any more: the last frame again
  // Only the first six statuses are compared, because the pump may capture again between the sixth
  // record and Stop.
  EXPECT_EQ(std::vector<int>(statuses_.begin(), statuses_.begin() + 6),
            (std::vector<int>{1, 1, 0, 1, 0, 0}));
}

TEST_F(CursorPumpTest, HiddenCursorSendsNothingAndRestartKeepsOneThread) {
  std::atomic<uint8_t> hidden{1};
  std::atomic<int> captures{0};
  CursorPump::Callbacks callbacks = Callbacks();
  // Replaces the scripted capture with one that counts its calls and always reports a transparent
  // cursor.
  callbacks.capture = [&](CursorFrame* frame) {
    ++captures;
    frame->type = 4;
    return 0;
  };
  CursorPump pump(callbacks, &hidden, std::chrono::milliseconds(1));
  pump.Start();
  pump.Start();  // tears the first thread down before the second starts
  EXPECT_TRUE(pump.running());
  // Clearing the flag lets records flow, and the first record proves a thread is running.
  hidden = 0;
  ASSERT_TRUE(WaitForRecords(1));
  pump.Stop();
  EXPECT_FALSE(pump.running());
  const int afterStop = captures.load();
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The test expects exactly one status report per capture call.
    EXPECT_EQ(statuses_.size(), static_cast<size_t>(afterStop));
  }
  pump.Stop();  // a second stop is harmless
  // After Stop no thread calls the capture any more.
  EXPECT_EQ(captures.load(), afterStop);
}

}  // namespace
}  // namespace Sarvon
