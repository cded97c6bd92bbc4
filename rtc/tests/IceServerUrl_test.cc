#include "rtc/gst/IceServerUrl.h"

#include <gtest/gtest.h>

namespace rtc {
namespace gst {
namespace {

TEST(IceServerUrlTest, BuildsWebrtcbinFormsWithEscapedCredentials) {
  struct Case {
    const char* uri;
    const char* user;
    const char* password;
    const char* expected;
    const char* redacted;
  };
  const Case cases[] = {
      {"stun:stun.example.org", "", "", "stun://stun.example.org:3478",
       "stun:stun.example.org:3478"},
      {"stun:10.1.2.3:19302", "", "", "stun://10.1.2.3:19302", "stun:10.1.2.3:19302"},
      {"turn:turn.example.org:3479", "kemroduser", "p@ss:w/rd %x",
       "turn://kemroduser:p%40ss%3Aw%2Frd%20%25x@turn.example.org:3479",
       "turn:turn.example.org:3479"},
      {"turn:203.0.113.7?transport=tcp", "u ser", "~._-",
       "turn://u%20ser:~._-@203.0.113.7:3478?transport=tcp", "turn:203.0.113.7:3478?transport=tcp"},
      {"turns:[2001:db8::1]:5349", "a", "secret2", "turns://a:secret2@[2001:db8::1]:5349",
       "turns:[2001:db8::1]:5349"},
      {"turn://relay.example.org", "a", "secret3", "turn://a:secret3@relay.example.org:3478",
       "turn:relay.example.org:3478"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    IceServerUrl url;
    std::string error;
    ASSERT_TRUE(IceServerUrl::Parse(c.uri, &url, &error)) << c.uri << ": " << error;
    EXPECT_EQ(url.ForWebrtcbin(c.user, c.password), c.expected);
    EXPECT_EQ(url.Redacted(), c.redacted);
    EXPECT_EQ(url.Redacted().find(c.password[0] ? c.password : "\x7f"), std::string::npos);
  }
}

TEST(IceServerUrlTest, RefusesBadHostsPortsAndSchemes) {
  const char* bad[] = {
      "turn.example.org",            // no scheme
      "http://turn.example.org",     // scheme
      "turn:",                       // no host
      "turn:evil@host.example.org",  // credentials smuggled into the host
      "turn:host.example.org/path",
      "turn:host.example.org:0",
      "turn:host.example.org:65536",
      "turn:host.example.org:",
      "turn:host.example.org:12a",
      "turn:host example.org",
      "turn:host.example.org?transport=sctp",
      "stun:host.example.org?transport=udp",  // query only for TURN
      "turn:2001:db8::1",                     // IPv6 without brackets
      "turn:[not-v6]:3478",
      "turn:999.1.1.1",
      "turn:-bad.example.org",
      "turn:host%00.example.org",
  };
  for (const char* uri : bad) {
    std::string error;
    EXPECT_FALSE(IceServerUrl::Parse(uri, nullptr, &error)) << uri;
    EXPECT_FALSE(error.empty()) << uri;
  }
}

TEST(IceServerUrlTest, EscapeKeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(IceServerUrl::Escape("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(IceServerUrl::Escape("@:/?#[]% +\xff"), "%40%3A%2F%3F%23%5B%5D%25%20%2B%FF");
}

}  // namespace
}  // namespace gst
}  // namespace rtc
