/*
 * Checks ParseDemoOptions on good and bad command lines. One test gives every option a valid value
 * and reads each value back. The other runs a table of bad arguments and expects each to be
 * refused with an error that holds every listed fragment, so the message names the value and what
 * is allowed.
 */
#include "tools/demo/DemoOptions.h"

#include <gtest/gtest.h>

namespace demo {
namespace {

TEST(DemoOptionsTest, ReadsGoodValues) {
  DemoOptions options;
  std::string error;
  ASSERT_TRUE(ParseDemoOptions({"--interactive", "--seconds", "5", "--fps", "60", "--size",
                                "4096x2304", "--server-ini", "/tmp/Server.ini"},
                               &options, &error))
      << error;
  EXPECT_TRUE(options.interactive);
  EXPECT_EQ(options.seconds, 5);
  EXPECT_EQ(options.fps, 60);
  EXPECT_EQ(options.width, 4096);
  // 4096x2304 is 9437184 pixels, exactly the largest count the bad-value cases allow.
  EXPECT_EQ(options.height, 2304);
  EXPECT_EQ(options.serverIni, "/tmp/Server.ini");
}

// Each bad value is refused with a line that names it and what is allowed.
TEST(DemoOptionsTest, BadValuesNameThemselvesAndTheAllowedRange) {
  // Each case pairs arguments with fragments the error must contain; 4098x2304, for one, is even
  // and within 8192, yet its 9441792 pixels exceed 9437184.
  const struct {
    std::vector<std::string> arguments;
    std::vector<std::string> said;
  } cases[] = {
      {{"--fps", "45"}, {"--fps \"45\"", "30 or 60"}},
      {{"--fps", "30.0"}, {"--fps \"30.0\"", "30 or 60"}},
      {{"--size", "banana"}, {"--size \"banana\"", "WIDTHxHEIGHT"}},
      {{"--size", "1280x"}, {"\"1280x\"", "WIDTHxHEIGHT"}},
      {{"--size", "-1280x720"}, {"\"-1280x720\""}},
      {{"--size", "1281x720"}, {"1281x720", "even", "320..8192"}},
      {{"--size", "200x200"}, {"200x200", "320..8192 wide", "240..8192 high"}},
      {{"--size", "9999x9999"}, {"9999x9999", "8192"}},
      {{"--size", "8192x4096"}, {"8192x4096", "33554432 pixels", "at most 9437184"}},
      {{"--size", "4098x2304"}, {"4098x2304", "at most 9437184"}},
      {{"--seconds", "-1"}, {"--seconds \"-1\"", "from 5 to 86400"}},
      {{"--seconds", "3"}, {"--seconds \"3\"", "from 5"}},
      {{"--seconds", "99999999999"}, {"\"99999999999\"", "from 5"}},
      {{"--seconds"}, {"--seconds needs a value"}},
      {{"--colour", "red"}, {"unknown option \"--colour\""}},
  };
  for (const auto& c : cases) {
    DemoOptions options;
    std::string error;
    EXPECT_FALSE(ParseDemoOptions(c.arguments, &options, &error)) << c.arguments[0];
    // Fragments are matched anywhere in the message, so their order and the words between them are
    // free.
    for (const std::string& part : c.said)
      EXPECT_NE(error.find(part), std::string::npos) << "\"" << error << "\" lacks " << part;
  }
}

}  // namespace
}  // namespace demo
