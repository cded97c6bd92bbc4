#include "rtc/SdpCheck.h"

#include <gtest/gtest.h>

#include "rtc/IceCandidate.h"
#include "rtc/SessionDescription.h"

namespace rtc {
namespace {

// A Chromium answer to the layer's offer (trimmed to what the checks look at).
const char kAnswer[] =
    "v=0\r\n"
    "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE video0 audio1 application2\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:Xy1z\r\n"
    "a=ice-pwd:abcdefghijklmnopqrstuvwx\r\n"
    "a=fingerprint:sha-256 "
    "3A:9F:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:"
    "DD\r\n"
    "a=setup:active\r\n"
    "a=mid:video0\r\n"
    "a=recvonly\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
    "a=ice-ufrag:Xy1z\r\n"
    "a=ice-pwd:abcdefghijklmnopqrstuvwx\r\n"
    "a=fingerprint:sha-256 "
    "3A:9F:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:"
    "DD\r\n"
    "a=mid:audio1\r\n"
    "a=candidate:1 1 udp 2113937151 3b4f5e1a-0b4c-4a3e-9d1e-7d2a1b0c9e8f.local 51234 typ host "
    "generation 0 network-cost 999\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "a=ice-ufrag:Xy1z\r\n"
    "a=ice-pwd:abcdefghijklmnopqrstuvwx\r\n"
    "a=fingerprint:sha-256 "
    "3A:9F:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:"
    "DD\r\n"
    "a=mid:application2\r\n"
    "a=sctp-port:5000\r\n";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t pos = text.find(from);
  EXPECT_NE(pos, std::string::npos) << from;
  if (pos != std::string::npos)
    text.replace(pos, from.size(), to);
  return text;
}

TEST(SdpCheckTest, AcceptsChromiumAnswerWithCrlfOrLf) {
  std::string error;
  EXPECT_TRUE(SdpCheck::CheckSessionDescription(kAnswer, &error)) << error;
  std::string lf = kAnswer;
  for (size_t p; (p = lf.find("\r\n")) != std::string::npos;)
    lf.replace(p, 2, "\n");
  EXPECT_TRUE(SdpCheck::CheckSessionDescription(lf, &error)) << error;
  EXPECT_EQ(SdpCheck::MediaIds(kAnswer),
            (std::vector<std::string>{"video0", "audio1", "application2"}));
}

// Whether the answer takes the video the offer sends: a refused section has port 0.
TEST(SdpCheckTest, VideoIsAcceptedUnlessEveryVideoSectionHasPortZero) {
  const std::string noVideo = Replace(kAnswer, "m=video 9 UDP/TLS/RTP/SAVPF 96", "");
  struct Case {
    std::string sdp;
    bool accepted;
  } cases[] = {
      {kAnswer, true},
      {Replace(kAnswer, "m=video 9 ", "m=video 0 "), false},
      {Replace(kAnswer, "m=video 9 ", "m=video 0/2 "), false},
      {Replace(kAnswer, "m=video 9 ", "m=video 10 "), true},
      {Replace(kAnswer, "m=audio 9 ", "m=audio 0 "), true},
      {noVideo, false},
      {Replace(kAnswer, "m=video 9 ", "m=video 0 ") + "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sdp.substr(0, c.sdp.find("c=IN")));
    EXPECT_EQ(c.accepted, SdpCheck::AcceptsVideo(c.sdp));
  }
}

TEST(SdpCheckTest, RefusesMalformedDescriptions) {
  const std::string answer = kAnswer;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "empty"},
      {"garbage text", "garbage"},
      {Replace(answer, "v=0", "v=1"), "version"},
      {Replace(answer, "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n", ""), "no origin"},
      {Replace(answer, "t=0 0\r\n", ""), "no timing"},
      {Replace(answer, "m=video 9 UDP/TLS/RTP/SAVPF 96", "m=video 9"), "short media line"},
      {Replace(answer, "m=video 9", "m=video 70000"), "port out of range"},
      {Replace(answer, "m=video", "m=bogus"), "unknown media"},
      {Replace(answer, "a=recvonly\r\n", "a=recvonly\r\n\r\n"), "empty line"},
      {Replace(answer, "a=recvonly", std::string("a=recv\0only", 11)), "NUL byte"},
      {Replace(answer, "a=recvonly", "a=recv\x01only"), "control character"},
      {Replace(answer, "a=recvonly", "A=recvonly"), "upper-case type"},
      {Replace(answer, "a=setup:active", "a=setup:sideways"), "bad setup"},
      {Replace(answer, "3A:9F", "3A9F"), "bad fingerprint"},
      {Replace(answer, "typ host", "typ bogus"), "bad embedded candidate"},
      {answer.substr(0, answer.find("m=video")), "no media"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(SdpCheck::CheckSessionDescription(c.first, &error)) << c.second;
    EXPECT_FALSE(error.empty()) << c.second;
  }
}

TEST(SdpCheckTest, EveryMediaSectionNeedsIceCredentialsAndFingerprint) {
  std::string noPwd = kAnswer;
  const std::string pwd = "a=ice-pwd:abcdefghijklmnopqrstuvwx\r\n";
  const size_t last = noPwd.rfind(pwd);
  noPwd.erase(last, pwd.size());
  std::string error;
  EXPECT_FALSE(SdpCheck::CheckSessionDescription(noPwd, &error));
  EXPECT_NE(error.find("ICE credentials"), std::string::npos) << error;

  // Session-level credentials cover every section.
  std::string session =
      "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=ice-ufrag:u\r\na=ice-pwd:p\r\n"
      "a=fingerprint:sha-256 AA:BB\r\nm=audio 9 RTP/AVP 0\r\nm=video 9 RTP/AVP 96\r\n";
  EXPECT_TRUE(SdpCheck::CheckSessionDescription(session, &error)) << error;
}

TEST(SdpCheckTest, RefusesOversizedDescription) {
  std::string big = kAnswer;
  while (big.size() <= SdpCheck::kMaxSdpSize)
    big += "a=x-padding:0123456789012345678901234567890123456789\r\n";
  std::string error;
  EXPECT_FALSE(SdpCheck::CheckSessionDescription(big, &error));
}

TEST(SdpCheckTest, CandidatesFromBothSidesAreAccepted) {
  const char* good[] = {
      "candidate:1 1 UDP 2015363327 10.200.0.2 41061 typ host",        // webrtcbin
      "a=candidate:1 1 UDP 2015363327 10.200.0.2 41061 typ host\r\n",  // with a= and line
                                                                       // end
      ("candidate:842163049 1 udp 1677729535 198.51.100.20 40000 typ srflx raddr 10.0.0.2 "
       "rport 50000 "
       "generation 0 ufrag abcd network-id 1 network-cost 10"),
      "candidate:3 1 tcp 1518280447 192.168.1.10 9 typ host tcptype active generation 0",
      "candidate:1 1 udp 2113937151 3b4f5e1a-0b4c-4a3e-9d1e-7d2a1b0c9e8f.local 51234 typ "
      "host",  // mDNS
      "candidate:2 1 udp 2122262783 fe80::1:2:3:4 40000 typ host",
      "candidate:4 1 udp 41885439 203.0.113.7 60000 typ relay raddr 198.51.100.20 rport "
      "40000",
  };
  for (const char* text : good) {
    std::string normalized, error;
    EXPECT_TRUE(SdpCheck::CheckCandidate(text, &normalized, &error)) << text << ": " << error;
    EXPECT_EQ(normalized.compare(0, 10, "candidate:"), 0);
    EXPECT_EQ(normalized.find_first_of("\r\n"), std::string::npos);
  }
}

TEST(SdpCheckTest, MalformedCandidatesAreRefused) {
  const char* bad[] = {
      "",
      "not a candidate",
      "candidate:1 1 UDP 2015363327 10.200.0.2 41061 typ",              // 7 fields
      "candidate:1 1 UDP 2015363327 10.200.0.2 41061 type host",        // no typ
      "candidate:1 1 SCTP 2015363327 10.200.0.2 41061 typ host",        // transport
      "candidate:1 0 UDP 2015363327 10.200.0.2 41061 typ host",         // component 0
      "candidate:1 1 UDP 99999999999 10.200.0.2 41061 typ host",        // priority > 32 bits
      "candidate:1 1 UDP 2015363327 10.200.0.2 65536 typ host",         // port
      "candidate:1 1 UDP 2015363327 10.200.0.300 41061 typ host",       // numeric but no IPv4
      "candidate:1 1 UDP 2015363327 bad_host! 41061 typ host",          // host name characters
      "candidate:1 1 UDP 2015363327 10.200.0.2 41061 typ nat",          // type
      "candidate:1 1 UDP 2015363327 10.200.0.2 41061 typ srflx raddr",  // dangling extension
      "candidate:1 1 UDP 2015363327 10.200.0.2 41061 typ srflx raddr x!y rport 1",
      "candidate:1 1 UDP 2015363327 10.200.0.2 41061 typ srflx raddr 10.0.0.1 rport 99999",
      "candidate:1 1 UDP 2015363327 10.200.0.2 41061 typ host\x01",  // control character
      "candidate:f@o 1 UDP 2015363327 10.200.0.2 41061 typ host",    // foundation
  };
  for (const char* text : bad) {
    std::string error;
    EXPECT_FALSE(SdpCheck::CheckCandidate(text, nullptr, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  std::string longText = "candidate:1 1 UDP 1 10.0.0.1 1 typ host";
  while (longText.size() <= SdpCheck::kMaxCandidateSize)
    longText += " x y";
  EXPECT_FALSE(SdpCheck::CheckCandidate(longText, nullptr, nullptr));
}

// Only the connection address decides: a browser's mDNS name is a host, every numeric address
// (an IPv6 one too, and a host-named related address) is not.
TEST(SdpCheckTest, CandidatesThatNameAHostAreTold) {
  struct Case {
    const char* candidate;
    bool namesHost;
  };
  const Case cases[] = {
      {"candidate:3 1 udp 2122260223 6f1c0d2e-4b7a-4c1e-9d3f-2a5b8c7d9e01.local 54321 typ host "
       "generation 0",
       true},
      {"a=candidate:5 1 tcp 1518280447 6f1c0d2e-4b7a-4c1e-9d3f-2a5b8c7d9e01.local 9 typ host "
       "tcptype active generation 0\r\n",
       true},
      {"candidate:1 1 udp 2015363327 turn.example.org 3478 typ relay raddr 10.0.0.2 rport 1", true},
      {"candidate:1 1 UDP 2015363327 10.200.0.2 41061 typ host", false},
      {"candidate:2 1 udp 2122262783 fe80::1:2:3:4 40000 typ host", false},
      {"candidate:2 1 tcp 1518214911 2001:db8::5 9 typ host tcptype active", false},
      {"candidate:4 1 udp 1677729535 198.51.100.20 40000 typ srflx raddr x.local rport 0", false},
      {"", false},
      {"not a candidate", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SdpCheck::NamesHost(c.candidate), c.namesHost) << c.candidate;
}

TEST(SdpCheckTest, AnAnswerLosesOnlyItsCandidatesThatNameAHost) {
  // kAnswer carries one mDNS candidate of its own, in its audio section.
  const std::string own =
      "a=candidate:1 1 udp 2113937151 3b4f5e1a-0b4c-4a3e-9d1e-7d2a1b0c9e8f.local 51234 typ host "
      "generation 0 network-cost 999\r\n";
  const std::string named =
      "a=candidate:3 1 tcp 1518280447 6f1c0d2e-4b7a-4c1e-9d3f-2a5b8c7d9e01.local 9 typ host "
      "tcptype active\r\n";
  const std::string numeric = "a=candidate:1 1 udp 2122262783 10.0.0.2 40000 typ host\r\n";
  std::string answer = kAnswer;
  ASSERT_NE(answer.find(own), std::string::npos);
  const size_t mid = answer.find("a=mid:video0\r\n");
  answer.insert(mid, named + numeric + named);
  size_t dropped = 0;
  const std::string kept = SdpCheck::WithoutHostNameCandidates(answer, &dropped);
  EXPECT_EQ(dropped, 3u);
  std::string expected = kAnswer;
  expected.erase(expected.find(own), own.size());
  expected.insert(mid, numeric);
  EXPECT_EQ(kept, expected);
  EXPECT_EQ(SdpCheck::WithoutHostNameCandidates(expected, &dropped), expected);
  EXPECT_EQ(dropped, 0u);
}

TEST(SdpCheckTest, FactoriesApplyTheChecks) {
  webrtc::SdpParseError error;
  EXPECT_EQ(webrtc::CreateSessionDescription(webrtc::SdpType::kAnswer, "garbage text", &error),
            nullptr);
  EXPECT_FALSE(error.description.empty());
  auto desc = webrtc::CreateSessionDescription(webrtc::SdpType::kAnswer, kAnswer, &error);
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc->type(), "answer");
  EXPECT_EQ(desc->number_of_mediasections(), 3u);
  std::unique_ptr<webrtc::SessionDescriptionInterface> viaText(
      webrtc::CreateSessionDescription("offer", kAnswer, &error));
  EXPECT_NE(viaText, nullptr);
  EXPECT_EQ(webrtc::CreateSessionDescription("bogus", kAnswer, &error), nullptr);

  EXPECT_FALSE(webrtc::SdpTypeFromString("Answer").has_value());
  EXPECT_EQ(webrtc::SdpTypeFromString("pranswer"), webrtc::SdpType::kPrAnswer);

  EXPECT_EQ(webrtc::CreateIceCandidate("video0", 0, "candidate:1 1 UDP 1 10.0.0.1 1 typ", &error),
            nullptr);
  std::unique_ptr<webrtc::IceCandidateInterface> c(webrtc::CreateIceCandidate(
      "video0", 0, "a=candidate:1 1 UDP 1 10.0.0.1 1 typ host\r\n", &error));
  ASSERT_NE(c, nullptr);
  std::string text;
  ASSERT_TRUE(c->ToString(&text));
  EXPECT_EQ(text, "candidate:1 1 UDP 1 10.0.0.1 1 typ host");
  EXPECT_EQ(c->sdp_mid(), "video0");
  EXPECT_EQ(webrtc::CreateIceCandidate("", -1, "candidate:1 1 UDP 1 10.0.0.1 1 typ host", &error),
            nullptr);
}

}  // namespace
}  // namespace rtc
