// Report records as JSON, their ids, compression and encoding.
#include "telemetry/ReportBuilder.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <random>

#include "common/Base64.h"
#include "common/ReportRecords.h"
#include "telemetry/ReportCompressor.h"

namespace Sarvon {
namespace {

// Inflates one bzip2 stream into a 64 MiB buffer (64 << 20 = 67,108,864 bytes), well above the 1
// MiB noise case; length goes in as the buffer's capacity and comes back as the number of bytes
// written.
std::string Decompress(const std::string& compressed) {
  std::string text(64 << 20, '\0');
  unsigned length = static_cast<unsigned>(text.size());
  // The library takes non-const pointers, so the input is cast; the trailing zeros select the
  // normal memory mode and no diagnostic output.
  int result = BZ2_bzBuffToBuffDecompress(&text[0], &length, const_cast<char*>(compressed.data()),
                                          static_cast<unsigned>(compressed.size()), 0, 0);
  EXPECT_EQ(result, BZ_OK);
  // The length is used only on BZ_OK; on failure an empty string is returned, so a comparison with
  // any non-empty text also fails.
  text.resize(result == BZ_OK ? length : 0);
  return text;
}

// Fixed input for each of the six kinds; the expected JSON below shows each positional field under
// its key, for example kBitrate's 8000 as lastBitrate and 4000 as newBitrate.
const ErrorLogReport kError = {"key", "10.0.0.2", "", "2024-5-3 9:7:5", 2, 21004, 1};
const ServerConnectReport kConnect = {"key", "10.0.0.2", "user", 2, "2024-5-3 9:7:5",
                                      "in",  "out",      3,      4};
const VideoStreamReport kVideo = {"k", "ip", "u", "s", "e", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
const BitrateSwitchReport kBitrate = {"key", "10.0.0.2", "", 8000, "2024-5-3 9:7:5", 12, 4000, 1};
const AudioStreamReport kAudio = {"k", "ip", "u", "s", "e", 1, 2, 3, 4, 5};
const ClientConnectReport kClient = {"k", "ip", "u", "s", "e", 1, 2, 3, 4, 5, 6};

TEST(ReportBuilder, JsonOfEveryKind) {
  struct Case {
    int32_t kind;
    // The record is untyped, so each case must pair a kind with the struct it names.
    const void* record;
    const char* json;
  } cases[] = {
      {0, &kError,
       "[{\"$log_type\":\"apd_error_log\",\"$timestamp\":\"1700000000\",\"id\":5,"
       "\"sessionKey\":\"key\",\"innerIp\":\"10.0.0.2\",\"userName\":\"\","
       "\"curtime\":\"2024-5-3 9:7:5\",\"modular\":2,\"errcode\":21004,\"platform\":1}]"},
      {1, &kConnect,
       "[{\"$log_type\":\"apd_server_connect_log\",\"$timestamp\":\"1700000000\",\"id\":5,"
       "\"sessionKey\":\"key\",\"innerIp\":\"10.0.0.2\",\"userName\":\"user\",\"skMode\":2,"
       "\"skTime\":\"2024-5-3 9:7:5\",\"clientInTime\":\"in\",\"clientOutTime\":\"out\","
       "\"outReason\":3,\"connectionTimes\":4}]"},
      {2, &kVideo,
       "[{\"$log_type\":\"apd_video_stream_log\",\"$timestamp\":\"1700000000\",\"id\":5,"
       "\"sessionKey\":\"k\",\"innerIp\":\"ip\",\"userName\":\"u\",\"startTime\":\"s\","
       "\"endTime\":\"e\",\"avgFps\":1,\"avgLossrate\":2,\"avgKBps\":3,\"totalIDRCount\":4,"
       "\"bufferOverflowTimes\":5,\"avgBitrate\":6,\"avgEncMs\":7,\"avgDecMs\":8,"
       "\"totalPacket\":9,\"totalRecv\":10}]"},
      {3, &kBitrate,
       "[{\"$log_type\":\"apd_bitrate_switch_log\",\"$timestamp\":\"1700000000\",\"id\":5,"
       "\"sessionKey\":\"key\",\"innerIp\":\"10.0.0.2\",\"userName\":\"\",\"lastBitrate\":8000,"
       "\"changeTime\":\"2024-5-3 9:7:5\",\"minutes\":12,\"newBitrate\":4000,"
       "\"changeReason\":1}]"},
      {4, &kAudio,
       "[{\"$log_type\":\"apd_audio_stream_log\",\"$timestamp\":\"1700000000\",\"id\":5,"
       "\"sessionKey\":\"k\",\"innerIp\":\"ip\",\"userName\":\"u\",\"startTime\":\"s\","
       "\"endTime\":\"e\",\"unorderTimes\":1,\"totalPackets\":2,\"totalRecvPackets\":3,"
       "\"audioLossrate\":4,\"audioKBps\":5}]"},
      {5, &kClient,
       "[{\"$log_type\":\"apd_client_connect_log\",\"$timestamp\":\"1700000000\",\"id\":5,"
       "\"sessionKey\":\"k\",\"innerIp\":\"ip\",\"userName\":\"u\",\"startTime\":\"s\","
       "\"endTime\":\"e\",\"idcMonitorOk\":1,\"serverMonitorOk\":2,\"trySignalTimes\":3,"
       "\"signalResult\":4,\"closeReason\":5,\"tryConnectionTimes\":6}]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::unique_ptr<AdpRecord> object = MakeReportRecord(c.record, c.kind);
    ASSERT_TRUE(object);
    // Overwritten so the expected text depends neither on the clock nor on how many ids the
    // process has already drawn.
    object->timestamp = "1700000000";
    object->id = 5;
    EXPECT_EQ(ReportText(*object), c.json);

    // FromJson reads the same keys back, in any order.
    std::unique_ptr<AdpRecord> copy = MakeReportRecord(c.record, c.kind);
    // The copy's key and id are changed first, so the round trip passes only if FromString
    // overwrites them from the text.
    copy->sessionKey = "other";
    copy->id = 0;
    // Drops the enclosing brackets, leaving the single object: "[{...}]" becomes "{...}".
    std::string object_text = std::string(c.json).substr(1, std::string(c.json).size() - 2);
    EXPECT_TRUE(copy->FromString(object_text));
    EXPECT_EQ(ReportText(*copy), c.json);
  }
}

// Kinds outside 0..5 and a null record both give an empty pointer.
TEST(ReportBuilder, UnknownKindAndNullRecord) {
  EXPECT_FALSE(MakeReportRecord(&kError, 6));
  EXPECT_FALSE(MakeReportRecord(&kError, -1));
  EXPECT_FALSE(MakeReportRecord(nullptr, 0));
}

TEST(ReportBuilder, TextsAreEscapedAndNullTextsAreEmpty) {
  // A quote, a newline and a backslash in the key, a tab as the user name, and null for innerIp
  // and curtime; the expected text shows the escapes and "" for each null.
  ErrorLogReport record = {"a\"b\nc\\d", nullptr, "\t", nullptr, 1, -5, 1};
  std::unique_ptr<AdpRecord> object = MakeReportRecord(&record, 0);
  object->timestamp = "1";
  EXPECT_EQ(ReportText(*object),
            "[{\"$log_type\":\"apd_error_log\",\"$timestamp\":\"1\",\"id\":0,"
            "\"sessionKey\":\"a\\\"b\\nc\\\\d\",\"innerIp\":\"\",\"userName\":\"\\t\","
            "\"curtime\":\"\",\"modular\":1,\"errcode\":-5,\"platform\":1}]");
}

// The display text cuts sessionKey to its first eight characters plus "...", while the record
// itself and ReportText keep the whole key.
TEST(ReportBuilder, ConsoleTextShowsOnlyTheKeysBeginning) {
  ErrorLogReport record = kError;
  record.sessionKey = "0123456789abcdef0123456789abcdef";
  std::unique_ptr<AdpRecord> object = MakeReportRecord(&record, 0);
  std::string shown = ReportDisplayText(*object);
  EXPECT_NE(shown.find("\"sessionKey\":\"01234567...\""), std::string::npos) << shown;
  // "89abcdef" occurs only after the eighth character, so its absence shows that the rest is cut
  // off.
  EXPECT_EQ(shown.find("89abcdef"), std::string::npos);
  EXPECT_EQ(object->sessionKey, record.sessionKey);  // the wire text keeps the whole key
  EXPECT_NE(ReportText(*object).find(record.sessionKey), std::string::npos);
}

// Only differences are checked, because earlier draws in the process are unknown; the kind-1 draw
// between the kind-0 draws must not move kind 0's counter.
TEST(ReportBuilder, IdsCountPerKind) {
  int32_t first0 = NextReportId(0);
  int32_t first1 = NextReportId(1);
  EXPECT_EQ(NextReportId(0), first0 + 1);
  EXPECT_EQ(NextReportId(0), first0 + 2);
  EXPECT_EQ(NextReportId(1), first1 + 1);
}

TEST(ReportBuilder, CompressionGivesOneStreamOfAnySize) {
  // Fixed seed 7 makes the 1 MiB of random bytes repeatable and hard to compress.
  std::mt19937 random(7);
  std::string noise(1 << 20, '\0');
  for (char& c : noise)
    c = static_cast<char>(random());
  // A small JSON text, the empty string and the noise: each must give a single stream that
  // inflates back unchanged.
  for (const std::string& text : {std::string("[{\"a\":1}]"), std::string(), noise}) {
    std::string compressed;
    ASSERT_TRUE(CompressReport(text, &compressed));
    EXPECT_EQ(compressed.substr(0, 4), "BZh9");  // block size 9
    // Compared with == so that a 1 MiB mismatch is not printed in full.
    EXPECT_TRUE(Decompress(compressed) == text);
  }
}

TEST(ReportBuilder, PayloadDecodesToTheText) {
  const std::string text = "[{\"x\":\"y\"}]";
  std::string payload;
  ASSERT_TRUE(ReportPayload(text, &payload));
  // Only Base64 alphabet characters and '=' padding may appear.
  EXPECT_EQ(payload.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  std::string compressed;
  std::string expectedPayload;
  ASSERT_TRUE(CompressReport(text, &compressed));
  // A byte-for-byte match requires CompressReport to give the same output for the same text.
  EXPECT_EQ(payload,
            Base64Encode(reinterpret_cast<const uint8_t*>(compressed.data()), compressed.size()));
}

}  // namespace
}  // namespace Sarvon
