// The local candidate rules: candidate texts in, the exact texts sent to the client out.
#include "server/webrtc/CandidatePolicy.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace Sarvon {
namespace {

const char kHost1[] =
    "candidate:1 1 udp 2122260223 192.168.1.10 50000 typ host generation 0 ufrag ab network-id 1";
// A host candidate on network 2. It gives network 2 a host address, so a network-2 placeholder
// only lacks an external address.
const char kHost2[] =
    "candidate:2 1 udp 2122260223 10.0.0.7 50002 typ host generation 0 ufrag ab network-id 2";
const char kRelay1[] =
    "candidate:3 1 udp 41885439 203.0.113.7 60000 typ relay raddr 198.51.100.20 rport 40000 "
    "generation 0 ufrag ab network-id 1";
// A second relay on network 1 with a different raddr. FirstRelayAddressKept expects the
// placeholder to be filled with kRelay1's raddr even after this one arrives.
const char kRelay1Other[] =
    "candidate:4 1 udp 41885439 203.0.113.8 60001 typ relay raddr 198.51.100.99 rport 40999 "
    "generation 0 ufrag ab network-id 1";
// A srflx candidate whose address contains '%' and whose port is 0. The table expects it to be
// held or rewritten, never forwarded as it is.
const char kPlaceholder1[] =
    "candidate:5 1 udp 1686052607 a%b 0 typ srflx raddr 0.0.0.0 rport 0 generation 0 ufrag ab "
    "network-id 1";
// This is kPlaceholder1 rewritten. Fields 5 and 6 come from kRelay1's raddr and rport, the raddr
// and rport values come from kHost1, and every other field is unchanged.
const char kFilled1[] =
    "candidate:5 1 udp 1686052607 198.51.100.20 40000 typ srflx raddr 192.168.1.10 rport 50000 "
    "generation 0 ufrag ab network-id 1";
// Like kPlaceholder1, but on network 2 and with no generation or ufrag fields.
const char kPlaceholder2[] =
    "candidate:6 1 udp 1686052607 a%b 0 typ srflx raddr 0.0.0.0 rport 0 network-id 2";

// One candidate text fed to OnLocalCandidate, and the exact texts that call must return. The list
// is empty when the input is dropped or held, and holds several texts when held placeholders are
// released.
struct Step {
  std::string in;
  std::vector<std::string> out;  // texts sent, in order
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  // The number PendingCount must report after the last step, that is, the placeholders still held.
  size_t pendingAfter;
};

// Lets gtest print a failing case by its name instead of a byte dump of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class CandidatePolicyTable : public testing::TestWithParam<Case> {};

TEST_P(CandidatePolicyTable, SendsExactTexts) {
  // Each case starts from a new policy, so learned addresses and held placeholders never carry
  // over between cases.
  CandidatePolicy policy;
  for (const Step& step : GetParam().steps) {
    std::vector<std::string> sent;
    // Every step passes the same index and mid, so every returned candidate must carry them,
    // including a placeholder released by a later step.
    for (const LocalCandidate& c : policy.OnLocalCandidate(step.in, 0, "video0")) {
      EXPECT_EQ(c.sdpMLineIndex, 0);
      EXPECT_EQ(c.sdpMid, "video0");
      sent.push_back(c.text);
    }
    // Comparing whole vectors also checks order. For example, a released placeholder must come
    // before the relay that released it.
    EXPECT_EQ(sent, step.out) << "after " << step.in;
  }
  EXPECT_EQ(policy.PendingCount(), GetParam().pendingAfter);
}

// The lambda at the end names each instance after Case::name.
INSTANTIATE_TEST_SUITE_P(
    Candidates,
    CandidatePolicyTable,
    testing::Values(
        Case{"PrivateHostForwarded", {{kHost1, {kHost1}}}, 0},
        Case{"IPv6DroppedWhateverItsType",
             {{"candidate:1 1 udp 2122 fe80::1 5000 typ host network-id 1", {}},
              {"candidate:1 1 udp 2122 2001:db8::1 5000 typ relay raddr 1.2.3.4 rport 9", {}},
              {"candidate:1 1 udp 2122 ::1%eth0 5000 typ srflx network-id 1", {}}},
             0},
        Case{"SevenFieldsDropped", {{"candidate:1 1 udp 2122 192.168.1.10 5000 typ", {}}}, 0},
        Case{"EmptyAndBlankDropped", {{"", {}}, {" \t  ", {}}}, 0},
        Case{"SrflxWithoutPercentForwarded",
             {{"candidate:7 1 udp 1686 198.51.100.1 4000 typ srflx raddr 192.168.1.10 rport 1",
               {"candidate:7 1 udp 1686 198.51.100.1 4000 typ srflx raddr 192.168.1.10 rport 1"}}},
             0},
        Case{"RelayForwardedUnchanged", {{kRelay1, {kRelay1}}}, 0},
        Case{"PlaceholderFilledWhenBothKnown",
             {{kHost1, {kHost1}}, {kRelay1, {kRelay1}}, {kPlaceholder1, {kFilled1}}},
             0},
        Case{"PlaceholderHeldUntilRelayThenSentBeforeIt",
             {{kHost1, {kHost1}}, {kPlaceholder1, {}}, {kRelay1, {kFilled1, kRelay1}}},
             0},
        // Learning the host address does not release it: only a relay candidate flushes.
        Case{"PlaceholderHeldWhenHostComesLast",
             {{kRelay1, {kRelay1}}, {kPlaceholder1, {}}, {kHost1, {kHost1}}},
             1},
        Case{"FirstRelayAddressKept",
             {{kHost1, {kHost1}},
              {kRelay1, {kRelay1}},
              {kRelay1Other, {kRelay1Other}},
              {kPlaceholder1, {kFilled1}}},
             0},
        Case{"OtherNetworkStaysHeld",
             {{kHost1, {kHost1}}, {kHost2, {kHost2}}, {kPlaceholder2, {}}, {kRelay1, {kRelay1}}},
             1},
        // White space runs become single blanks in a rewritten text.
        Case{
            "RewriteJoinsWithOneBlank",
            {{kHost1, {kHost1}},
             {kRelay1, {kRelay1}},
             {"candidate:5  1\tudp 1686052607 a%b 0 typ srflx raddr 0.0.0.0 rport 0   network-id 1",
              {"candidate:5 1 udp 1686052607 198.51.100.20 40000 typ srflx raddr 192.168.1.10 "
               "rport 50000 network-id 1"}}},
            0},
        Case{"NoNetworkIdIsNetworkZero",
             {{"candidate:1 1 udp 1 10.1.2.3 7000 typ host",
               {"candidate:1 1 udp 1 10.1.2.3 7000 typ host"}},
              {"candidate:2 1 udp 1 a%b 0 typ srflx raddr 0.0.0.0 rport 0", {}},
              {"candidate:3 1 udp 1 203.0.113.7 6 typ relay raddr 198.51.100.1 rport 9",
               {"candidate:2 1 udp 1 198.51.100.1 9 typ srflx raddr 10.1.2.3 rport 7000",
                "candidate:3 1 udp 1 203.0.113.7 6 typ relay raddr 198.51.100.1 rport 9"}}},
             0},
        // Ports are read strictly: a host or relay port that is no number teaches nothing.
        Case{"MalformedPortsTeachNothing",
             {{"candidate:1 1 udp 1 192.168.1.10 50x typ host network-id 1",
               {"candidate:1 1 udp 1 192.168.1.10 50x typ host network-id 1"}},
              {"candidate:3 1 udp 1 203.0.113.7 6 typ relay raddr 198.51.100.1 rport 70000 "
               "network-id 1",
               {"candidate:3 1 udp 1 203.0.113.7 6 typ relay raddr 198.51.100.1 rport 70000 "
                "network-id 1"}},
              {kPlaceholder1, {}},
              {kHost1, {kHost1}},
              {kRelay1, {kFilled1, kRelay1}}},
             0}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(CandidatePolicy, LearnsAddressesPerNetwork) {
  CandidatePolicy policy;
  policy.OnLocalCandidate(kHost1, 0, "0");
  policy.OnLocalCandidate("candidate:1 1 udp 1 100.64.0.5 1 typ host network-id 3", 0, "0");
  policy.OnLocalCandidate(kRelay1, 0, "0");
  policy.OnLocalCandidate(kRelay1Other, 0, "0");
  ASSERT_NE(policy.HostAddress(1), nullptr);
  EXPECT_EQ(*policy.HostAddress(1), (CandidateAddress{"192.168.1.10", 50000}));
  EXPECT_EQ(policy.HostAddress(3), nullptr);
  // The external address is the relay's raddr, and kRelay1Other's later raddr does not replace it.
  ASSERT_NE(policy.ExternalAddress(1), nullptr);
  EXPECT_EQ(*policy.ExternalAddress(1), (CandidateAddress{"198.51.100.20", 40000}));
  // A later private host address of the interface replaces the earlier one.
  policy.OnLocalCandidate("candidate:9 1 udp 1 192.168.1.11 50001 typ host network-id 1", 0, "0");
  EXPECT_EQ(*policy.HostAddress(1), (CandidateAddress{"192.168.1.11", 50001}));
}

// A held placeholder is released with the index and mid it was given when held (1, "audio1"), not
// with those of the relay call that released it (0, "video0").
TEST(CandidatePolicy, HeldCandidateKeepsItsMediaSectionAndClearForgetsAll) {
  CandidatePolicy policy;
  policy.OnLocalCandidate(kHost1, 0, "video0");
  policy.OnLocalCandidate(kPlaceholder1, 1, "audio1");
  std::vector<LocalCandidate> sent = policy.OnLocalCandidate(kRelay1, 0, "video0");
  // Two texts: the filled placeholder first, then the relay itself.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (LocalCandidate{kFilled1, 1, "audio1"}));

  // Network 1 now has both addresses, so a new placeholder is rewritten at once instead of being
  // held.
  policy.OnLocalCandidate(kPlaceholder1, 1, "audio1");
  EXPECT_EQ(policy.PendingCount(), 0u);  // filled at once now
  // Network 2 has no addresses, so this one is held. That leaves Clear a pending entry to drop.
  policy.OnLocalCandidate(kPlaceholder2, 1, "audio1");
  policy.Clear();
  EXPECT_EQ(policy.PendingCount(), 0u);
  EXPECT_EQ(policy.HostAddress(1), nullptr);
  EXPECT_EQ(policy.ExternalAddress(1), nullptr);
  // After Clear no addresses are known, so the same placeholder is held again and nothing is
  // returned.
  EXPECT_TRUE(policy.OnLocalCandidate(kPlaceholder1, 0, "video0").empty());
}

// The accepted ranges are 10, 127, 192.168 and 172.16 to 172.31. 100.64, 169.254, neighbouring
// ranges and malformed or empty texts all count as not private.
TEST(CandidatePolicy, PrivateAddresses) {
  struct {
    const char* ip;
    bool isPrivate;
  } cases[] = {{"10.0.0.1", true},     {"127.0.0.1", true},    {"192.168.0.1", true},
               {"172.16.0.1", true},   {"172.31.255.1", true}, {"172.15.0.1", false},
               {"172.32.0.1", false},  {"172.x.0.1", false},   {"172.16", false},
               {"172..1.1", false},    {"100.64.0.5", false},  {"169.254.1.1", false},
               {"192.169.0.1", false}, {"8.8.8.8", false},     {"", false}};
  for (const auto& c : cases)
    EXPECT_EQ(IsPrivateIPv4(c.ip), c.isPrivate) << c.ip;
}

TEST(CandidatePolicy, PortsParsedStrictly) {
  struct {
    const char* text;
    bool ok;
    int port;
  } cases[] = {{"0", true, 0},      {"50000", true, 50000}, {"65535", true, 65535},
               {"65536", false, 0}, {"-1", false, 0},       {"+1", false, 0},
               {"1x", false, 0},    {"", false, 0},         {"99999999999999", false, 0},
               {" 1", false, 0}};
  for (const auto& c : cases) {
    // The -7 sentinel shows that a failed parse leaves the output untouched.
    int port = -7;
    // Only plain decimal digits with a value from 0 to 65535 are accepted. A sign, a leading
    // blank, trailing letters, an empty text and an overflowing number are all refused.
    EXPECT_EQ(ParseCandidatePort(c.text, &port), c.ok) << c.text;
    EXPECT_EQ(port, c.ok ? c.port : -7) << c.text;
  }
}

}  // namespace
}  // namespace Sarvon
