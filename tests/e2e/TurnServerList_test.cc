// The TURN hosts a client's connection uses, as a user's agent sends its lists: the stand-in
// agent sends the running server "turn_servers" lists, a browser connects after them, and
// listeners where the TURN servers would be record where the ICE layer's allocations go.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "rtc/tests/session/ChromiumProcess.h"
#include "tests/e2e/ChurnSession.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/TurnAllocationRecorder.h"

namespace e2e {
namespace {

using testing_support::TurnAllocationRecorder;
using Traffic = TurnAllocationRecorder::Traffic;

// The hosts' addresses, beyond the namespace's veth pair.
constexpr char kNetwork[] = "10.77.0";
std::string Host(int n) {
  return std::string(kNetwork) + "." + std::to_string(n);
}

// A "turn_servers" message naming hosts first..last on port 3478.
std::string TurnServers(int first, int last) {
  std::string data;
  for (int n = first; n <= last; ++n) {
    data += std::string(data.empty() ? "" : ",") + R"({"realip":")" + Host(n) + R"(","port":3478})";
  }
  return R"(send {"type":"turn_servers","data":[)" + data + "]}";
}

size_t CountLines(const std::vector<std::string>& lines, const std::string& text) {
  size_t count = 0;
  for (const std::string& line : lines)
    count += line.find(text) != std::string::npos;
  return count;
}

// 40 hosts, then 5 new ones: the browser's connection allocates on the first four of the latest
// list (UDP and TCP each: the 8 relays libnice takes), and on no other host; the ICE layer
// refuses nothing.
TEST(TurnServerListTest, ABrowsersConnectionAllocatesOnTheHostsTheAgentNamedLast) {
  if (!testing_support::InPrivateNetwork())
    GTEST_SKIP() << "no private network namespace (needs root)";
  if (!ChromiumProcess::Available())
    GTEST_SKIP() << "no chromium";
  std::string error;
  TurnAllocationRecorder recorder;
  ASSERT_TRUE(recorder.Start(kNetwork, 45, 3478, &error)) << error;

  ChurnSession session;
  ASSERT_TRUE(session.Start(&error, "turnUser=e2e-user\nturnPassword=e2e-turn-password\n"))
      << error;
  // The lists and the client's session come over the agent's one connection, in this order.
  const size_t mark = session.ServerLineCount();
  ASSERT_TRUE(session.AgentCommand(TurnServers(1, 40), &error)) << error;
  ASSERT_TRUE(session.AgentCommand(TurnServers(41, 45), &error)) << error;
  ASSERT_TRUE(session.WaitForServer("turn size 5. ", mark, 20000, &error)) << error;
  const std::set<std::string> used = {Host(41), Host(42), Host(43), Host(44)};
  // The client stays until every relay given has been allocated.
  auto allocated = [&](std::string* why) {
    if (recorder.WaitFor(
            [&](const TurnAllocationRecorder::Seen& seen) {
              return TurnAllocationRecorder::Allocated(seen, &Traffic::udpAllocates) == used &&
                     TurnAllocationRecorder::Allocated(seen, &Traffic::tcpAllocates) == used;
            },
            30000)) {
      return true;
    }
    *why = "the connection did not allocate on the hosts named last";
    return false;
  };
  if (!session.RunBrowserClient(ChurnSession::Ending::kLeaves, &error, allocated) ||
      !session.WaitForStoppedPeers(1, 60000, &error)) {
    session.KeepFolder();
    FAIL() << error;
  }

  // With the peer stopped its ICE agent has closed its TCP connections: every allocation it ever
  // made is in.
  ASSERT_TRUE(recorder.WaitForConnectionsClosed(30000));
  const TurnAllocationRecorder::Seen seen = recorder.seen();
  EXPECT_EQ(TurnAllocationRecorder::Allocated(seen, &Traffic::udpAllocates), used);
  EXPECT_EQ(TurnAllocationRecorder::Allocated(seen, &Traffic::tcpAllocates), used);
  // Nothing else: no datagram or connection to another host, none but allocations to these.
  EXPECT_EQ(TurnAllocationRecorder::Reached(seen), used);
  EXPECT_EQ(TurnAllocationRecorder::SentOtherThanAllocates(seen), std::set<std::string>());

  // What the ICE layer was given, in the server's words: the newest hosts, in the list's order.
  const std::vector<std::string> lines = session.ServerLines(mark);
  std::vector<std::string> given;
  for (const std::string& line : lines) {
    const size_t at = line.find("[add] turn server:turn:");
    if (at != std::string::npos)
      given.push_back(line.substr(at));
  }
  EXPECT_EQ(given, (std::vector<std::string>{"[add] turn server:turn:10.77.0.41:3478. ",
                                             "[add] turn server:turn:10.77.0.42:3478. ",
                                             "[add] turn server:turn:10.77.0.43:3478. ",
                                             "[add] turn server:turn:10.77.0.44:3478. "}));
  EXPECT_EQ(CountLines(lines,
                       "TURN servers left out: 28 (a connection's ICE layer takes 8 "
                       "relays). "),
            1u);
  EXPECT_EQ(CountLines(session.ServerLines(), "turn servers per component"), 0u);
  if (HasFailure())
    session.KeepFolder();
}

}  // namespace
}  // namespace e2e
