/*
 * Checks that the console throttle lets one line through per interval and counts the lines it
 * holds back. Also checks where that count is written, and how peer bytes and session ids are
 * escaped for a console line.
 */
#include "server/transport/ConsoleThrottle.h"

#include <gtest/gtest.h>

#include "server/transport/PeerText.h"

namespace Sarvon {
namespace {

TEST(ConsoleThrottleTest, OneLineASecondWithTheCountHeldBack) {
  // The interval is 1000 ms. Times 5001 and 5999 fall inside the interval from 5000 and are
  // refused. At 6000 a line passes, reporting those 2 and resetting the count to 0.
  ConsoleThrottle throttle(1000);
  int suppressed = -1;
  EXPECT_TRUE(throttle.Allow(5000, &suppressed));
  EXPECT_EQ(suppressed, 0);
  EXPECT_FALSE(throttle.Allow(5001, &suppressed));
  EXPECT_FALSE(throttle.Allow(5999, &suppressed));
  EXPECT_TRUE(throttle.Allow(6000, &suppressed));
  EXPECT_EQ(suppressed, 2);
  EXPECT_TRUE(throttle.Allow(9000, &suppressed));
  EXPECT_EQ(suppressed, 0);
}

TEST(ConsoleThrottleTest, HeldBackCountGoesBeforeTheLineEnding) {
  // A count of 0 leaves the line unchanged. Otherwise " (N similar lines suppressed)" is inserted
  // before the trailing space and newline.
  EXPECT_EQ(ConsoleThrottle::WithSuppressedCount("invalid client session 012... \n", 0),
            "invalid client session 012... \n");
  EXPECT_EQ(ConsoleThrottle::WithSuppressedCount("invalid client session 012... \n", 37),
            "invalid client session 012... (37 similar lines suppressed) \n");
  EXPECT_EQ(ConsoleThrottle::WithSuppressedCount("sock error 10040\n", 2),
            "sock error 10040 (2 similar lines suppressed)\n");
}

TEST(PeerTextTest, PeerBytesAreEscaped) {
  const uint8_t bytes[] = {'a', 'B', ' ', '\\', '\n', 0x1b, 0x7f, 0xff, '~'};
  // Backslash, control bytes and bytes of 0x7f and above become \xNN in lowercase hex. Letters,
  // the space and '~' are kept.
  EXPECT_EQ(EscapePeerBytes(bytes, sizeof bytes), "aB \\x5c\\x0a\\x1b\\x7f\\xff~");
}

TEST(PeerTextTest, SessionIdShowsOnlyAShortPrefix) {
  // Only the first three characters are shown, followed by "...". Zero padding ends the id early,
  // and unprintable bytes in the prefix are escaped.
  EXPECT_EQ(SessionIdPrefix("0123456789", 10), "012...");
  EXPECT_EQ(SessionIdPrefix("ab\0\0\0\0\0\0\0\0", 10), "ab");
  EXPECT_EQ(SessionIdPrefix("\x1b[2Jxxxxxx", 10), "\\x1b[2...");
  EXPECT_EQ(SessionIdPrefix("\0\0\0\0\0\0\0\0\0\0", 10), "");
}

}  // namespace
}  // namespace Sarvon
