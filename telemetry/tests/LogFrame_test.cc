// The frames and command texts on the wire, byte for byte, and the login signature.
#include "telemetry/LogFrame.h"

#include <gtest/gtest.h>

#include "telemetry/LoginSignature.h"

namespace Sarvon {
namespace {

// Builds the expected 8-byte frame head: the body length as a big-endian 32-bit word, then a
// second word of zeros. Length 39 gives 00 00 00 27 00 00 00 00.
std::string Head(uint32_t length) {
  std::string head(8, '\0');
  head[0] = static_cast<char>(length >> 24);
  head[1] = static_cast<char>(length >> 16);
  head[2] = static_cast<char>(length >> 8);
  head[3] = static_cast<char>(length);
  return head;
}

TEST(LogFrame, HeartbeatFrameIs47Bytes) {
  const std::string text = "{\"cmd\":\"/log/heart\",\"data\":[],\"ext\":[]}";
  std::string frame = LogFrame(kHeartbeatCommand);
  // The heartbeat text is 39 characters, so the frame is the 8-byte head plus 39, and the head's
  // first word holds 0x27.
  ASSERT_EQ(frame.size(), 47u);
  EXPECT_EQ(frame, std::string("\x00\x00\x00\x27\x00\x00\x00\x00", 8) + text);
}

// The signature is passed in ready-made, so these cases check only the text layout; an empty LAN
// address still writes the "$lan_ip" field, just with an empty value.
TEST(LogFrame, LoginTextWithAndWithoutLanAddress) {
  struct Case {
    const char* lanIp;
    const char* expected;
  } cases[] = {
      {"192.168.1.5",
       "{\"cmd\":\"/log/con/driver\",\"data\":{\"$who\":\"driver\",\"$debug\":0,"
       "\"$timestamp\":\"1700000000\", \"$driver_name\":\"sarvonserver\",\"$wan_ip\":\"\","
       "\"$lan_ip\":\"192.168.1.5\",\"$sign\":\"07af2d8c5a202701045a18aa7995c9b4\"},\"ext\":[]}"},
      {"",
       "{\"cmd\":\"/log/con/driver\",\"data\":{\"$who\":\"driver\",\"$debug\":0,"
       "\"$timestamp\":\"1700000000\", \"$driver_name\":\"sarvonserver\",\"$wan_ip\":\"\","
       "\"$lan_ip\":\"\",\"$sign\":\"07af2d8c5a202701045a18aa7995c9b4\"},\"ext\":[]}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lanIp);
    std::string command;
    ASSERT_TRUE(
        FormatLoginCommand("1700000000", c.lanIp, "07af2d8c5a202701045a18aa7995c9b4", &command));
    EXPECT_EQ(command, c.expected);
    std::string frame = LogFrame(command);
    // The head's length counts only the command text, never the 8 head bytes themselves.
    EXPECT_EQ(frame.substr(0, 8), Head(static_cast<uint32_t>(command.size())));
    EXPECT_EQ(frame.substr(8), command);
  }
}

TEST(LogFrame, LoginThatWouldNotFitIsRefused) {
  std::string command;
  // A 2000-character LAN address makes the text too long: the call returns false and leaves the
  // output string empty.
  EXPECT_FALSE(FormatLoginCommand("1700000000", std::string(2000, '1'), "x", &command));
  EXPECT_TRUE(command.empty());
}

TEST(LogFrame, ReportFrameWrapsPayload) {
  const std::string payload = "QlpoOTFBWSZTWQ==";
  std::string command = FormatReportCommand(payload);
  EXPECT_EQ(command,
            "{\"cmd\":\"/log/report/driver\",\"data\":{\"log\":\"" + payload + "\"},\"ext\":[]}");
  // The wrapper around the payload is 55 characters, 43 before it and 12 after, and the 8-byte
  // head brings the frame to payload plus 63.
  EXPECT_EQ(command.size(), payload.size() + 55);
  std::string frame = LogFrame(command);
  EXPECT_EQ(frame.size(), payload.size() + 63);
  EXPECT_EQ(frame.substr(0, 8), Head(static_cast<uint32_t>(payload.size() + 55)));
}

TEST(LogFrame, BodyLengthIsBigEndianAndIgnoresSecondWord) {
  const uint8_t head[8] = {0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFF};
  // Only the first four bytes count, read most significant first; the all-ones second word does
  // not change the result.
  EXPECT_EQ(LogFrameBodyLength(head), 0x01020304u);
}

TEST(LoginSignature, DigestOfValuesInOrderAndSecret) {
  // Known answers, computed independently: md5("driver|0|1700000000|sarvonserver||<lan>|<secret>").
  EXPECT_EQ(LoginSign(DriverLoginValues("1700000000", "192.168.1.5"), "test-secret"),
            "efc48dad08ab5fd098539e93808dd94b");
  EXPECT_EQ(LoginSign(DriverLoginValues("1700000000", ""), "other"),
            "513b57cf87eabda8642130336a8566a4");
  // Every value takes part.
  LoginValues values = DriverLoginValues("1700000000", "192.168.1.5");
  std::string base = LoginSign(values, "s");
  values.wanIp = "1.2.3.4";
  EXPECT_NE(LoginSign(values, "s"), base);
}

TEST(LoginSignature, TimestampIsTenDigitSeconds) {
  std::string stamp = LoginTimestamp();
  // Only the length and the digits are checked, not the value, so the test does not depend on the
  // clock.
  ASSERT_EQ(stamp.size(), 10u);
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos);
}

}  // namespace
}  // namespace Sarvon
