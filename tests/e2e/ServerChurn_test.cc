// The real server serving client after client, inside the test's own network namespace, with
// webrtcbin clients and with headless Chromium: clients that leave while the offer is on its way,
// right after answering, once media flows, vanish without a goodbye, lose their media until the
// server's own watchdog reports them gone, or end with "PC_disconnect" before ICE can tell. What
// the server holds (open descriptors of each kind, threads, resident memory) comes back to its
// level after the first client. The server keeps its default STUN server, a host name, and the
// name server never answers (main.cc; with --name-server=no-such-name it answers every query at
// once with "no such name"). Every client hides its addresses behind mDNS names, as browsers on a
// real network do.
#include <gtest/gtest.h>
#include <netdb.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <future>
#include <ostream>
#include <sstream>
#include <string>

#include "rtc/HostNameCandidateDrops.h"
#include "rtc/tests/session/ChromiumProcess.h"
#include "tests/e2e/ChurnSession.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/TestNameServer.h"
#include "tests/support/Wait.h"

namespace e2e {
namespace {

using Ending = ChurnSession::Ending;
using Usage = ChurnSession::Usage;

// Under a sanitizer the server takes up to 3.5 s a client: fewer clients keep a case inside its
// time limit, and a leak of one descriptor or thread a client still stands out. Its memory is not
// compared there: the sanitizer keeps freed blocks in quarantine (up to 256 MB).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kScale = 5;
constexpr long kSpareRssKb = 1024L * 1024;
#else
constexpr int kScale = 1;
constexpr long kSpareRssKb = 24 * 1024;
#endif

constexpr int kMixedClients = 200 / kScale;
constexpr int kNameServerClients = 30 / kScale;
// What the server may hold above its level after the first client, once the last has gone: of
// each kind of descriptor and of threads. A leaked peer costs about 10 descriptors (6 of them
// sockets) and 7 threads; a leak of one eventfd a client shows after three clients.
constexpr int kSpare = 2;
// The server's line that counts the candidates it dropped for naming a host, written at most once
// a window.
constexpr char kHostNameDrops[] = "remote candidates with a host name for their address dropped";
constexpr std::chrono::milliseconds kHostNameDropsWindow(rtc::HostNameCandidateDrops::kIntervalMs);

// The peer of a client that has left is stopped on the server's main thread a moment after the
// agent closes it, and what it held goes as its last references drop: the server's usage is
// looked at until it is within the bound, with no thread of a peer left, or the time is up.
bool SettlesWithin(const ChurnSession& session, const Usage& first, Usage* last) {
  bool sampled = true;
  const bool settled = testing_support::WaitUntil(
      [&] {
        sampled = session.Sample(last);
        return !sampled ||
               (ChurnSession::Within(*last, first, kSpare, kSpareRssKb) && last->peerThreads == 0);
      },
      20000, 100);
  return sampled && settled;
}

// A session whose first client has left once media flows: first_ is what the server holds once
// that client's peer has stopped, the level every case comes back to.
class ServerChurnTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::InPrivateNetwork())
      GTEST_SKIP() << "no private network namespace (needs root)";
    std::string error;
    ASSERT_TRUE(session_.Start(&error)) << error;
    ASSERT_TRUE(session_.RunClient(Ending::kLeaves, &error)) << "client 1: " << error;
    ASSERT_TRUE(session_.WaitForStoppedPeers(1, 20000, &error)) << error;
    ASSERT_TRUE(session_.Sample(&first_));
  }

  void TearDown() override {
    if (HasFailure())
      session_.KeepFolder();
  }

  // Where a path of clients begins: what the server had printed by then, and when.
  struct PathStart {
    size_t serverLine = 0;
    std::chrono::steady_clock::time_point at;
  };
  PathStart BeginPath() const {
    return {session_.ServerLineCount(), std::chrono::steady_clock::now()};
  }

  // A peer whose client left before its session was up is kept until the next handshake stops
  // it: one more client that leaves once media flows ends the run, then the server is compared
  // with its level. The server must have told of mDNS candidates dropped since the path began;
  // as it tells at most once a window and the first client's drops were told just before, a path
  // over within that window is ended by more such clients, until one starts after it.
  void EndAndCompare(const std::string& what, const PathStart& start) {
    std::string error;
    bool dropsTold = false;
    int closing = 0;
    while (!dropsTold) {
      const bool windowOver = std::chrono::steady_clock::now() - start.at > kHostNameDropsWindow;
      ++closing;
      ASSERT_TRUE(session_.RunClient(Ending::kLeaves, &error))
          << "closing client " << closing << ": " << error;
      dropsTold =
          session_.WaitForServer(kHostNameDrops, start.serverLine, windowOver ? 1000 : 0, &error);
      if (windowOver)
        break;
    }
    Usage last;
    const bool settled = SettlesWithin(session_, first_, &last);
    std::printf("%s, %d closing: server after the first client: %s; after the last: %s\n",
                what.c_str(), closing, ChurnSession::Show(first_).c_str(),
                ChurnSession::Show(last).c_str());
    EXPECT_TRUE(dropsTold) << what << ": no mDNS candidate dropped since the path began\n" << error;
    EXPECT_TRUE(settled) << what << ": after the first client: " << ChurnSession::Show(first_)
                         << "; after the last: " << ChurnSession::Show(last) << "\n"
                         << session_.Dump();
  }

  ChurnSession session_;
  Usage first_;
};

TEST_F(ServerChurnTest, ManyClientsComeAndGoAndLeaveNothingBehind) {
  const PathStart start = BeginPath();
  std::string error;
  for (int i = 2; i <= kMixedClients; ++i) {
    const Ending ending = ChurnSession::MixedEnding(i, /*lost=*/true);
    ASSERT_TRUE(session_.RunClient(ending, &error))
        << "client " << i << " (" << ChurnSession::EndingName(ending) << "): " << error;
  }
  EndAndCompare(std::to_string(kMixedClients) + " mixed clients", start);
}

// One way of leaving, taken by several clients in a row.
struct LeavePath {
  Ending ending;
  bool browser;  // headless Chromium, else a webrtcbin client
  int clients;
};

void PrintTo(const LeavePath& path, std::ostream* out) {
  *out << (path.browser ? "browser" : "webrtcbin") << " clients that end "
       << ChurnSession::EndingName(path.ending) << " x" << path.clients;
}

class ServerLeavePathTest : public ServerChurnTest, public testing::WithParamInterface<LeavePath> {
 protected:
  void SetUp() override {
    if (GetParam().browser && !ChromiumProcess::Available())
      GTEST_SKIP() << "no chromium";
    ServerChurnTest::SetUp();
  }
};

TEST_P(ServerLeavePathTest, ClientsLeavingThisWayLeaveNothingBehind) {
  const LeavePath& path = GetParam();
  const PathStart start = BeginPath();
  std::string error;
  for (int i = 1; i <= path.clients; ++i) {
    const bool ran = path.browser ? session_.RunBrowserClient(path.ending, &error)
                                  : session_.RunClient(path.ending, &error);
    ASSERT_TRUE(ran) << "client " << i << ": " << error;
  }
  std::ostringstream what;
  PrintTo(path, &what);
  EndAndCompare(what.str(), start);
}

std::string PathName(const testing::TestParamInfo<LeavePath>& info) {
  std::string name = info.param.browser ? "Browser" : "Webrtcbin";
  bool upper = true;
  for (const char* c = ChurnSession::EndingName(info.param.ending); *c; ++c) {
    if (*c == '-') {
      upper = true;
    } else {
      name += upper ? static_cast<char>(std::toupper(*c)) : *c;
      upper = false;
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Paths,
                         ServerLeavePathTest,
                         testing::Values(LeavePath{Ending::kBeforeAnswer, false, 30 / kScale},
                                         LeavePath{Ending::kAfterAnswer, false, 30 / kScale},
                                         LeavePath{Ending::kLeaves, false, 20 / kScale},
                                         LeavePath{Ending::kKilled, false, 20 / kScale},
                                         LeavePath{Ending::kPcDisconnect, false, 20 / kScale},
                                         LeavePath{Ending::kLost, false, 3},
                                         LeavePath{Ending::kAfterAnswer, true, 6 / kScale + 1},
                                         LeavePath{Ending::kLeaves, true, 6 / kScale + 1},
                                         LeavePath{Ending::kKilled, true, 6 / kScale + 1},
                                         LeavePath{Ending::kPcDisconnect, true, 6 / kScale + 1}),
                         PathName);

// As a user's network is: the server keeps its default STUN server, a host name, and the name
// server never answers (main.cc). A peer given a host name looks it up on its own GLib context,
// and a peer that stopped before the lookup returned kept that context's eventfd for good, one
// per client. Clients leave a moment after their video starts (browsers first, then webrtcbin
// clients, which take less time), then two are left to the server's watchdog.
TEST_F(ServerChurnTest, ANameServerThatNeverAnswersCostsTheClientsNothing) {
  testing_support::NameServer nameServer;
  if (!testing_support::TestNameServerInUse(&nameServer) ||
      nameServer != testing_support::NameServer::kSilent) {
    GTEST_SKIP() << "no silent name server";
  }
  std::string error;
  ASSERT_TRUE(session_.WaitForServer("ICE server stun.cloudflare.com left out", 0, 1000, &error))
      << "the server's STUN server is not the default host name, or it has an address: " << error;
  const int browsers = ChromiumProcess::Available() ? kNameServerClients / 3 : 0;
  const PathStart start = BeginPath();
  for (int i = 1; i <= kNameServerClients; ++i) {
    const bool ran = i <= browsers ? session_.RunBrowserClient(Ending::kLeaves, &error)
                                   : session_.RunClient(Ending::kLeaves, &error);
    ASSERT_TRUE(ran) << "client " << i << ": " << error;
  }
  for (int i = 1; i <= 2; ++i)
    ASSERT_TRUE(session_.RunClient(Ending::kLost, &error)) << "lost client " << i << ": " << error;
  EndAndCompare(std::to_string(kNameServerClients) + " clients (" + std::to_string(browsers) +
                    " browsers) with a silent name server",
                start);
}

// The name server answers as the run asks: a name nobody has, such as a browser's mDNS name, is
// "no such name" at once, which no silent name server can say. Registered only in the run with
// --name-server=no-such-name; without it the case skips itself.
TEST(TestNameServerTest, ANameServerThatAnswersSaysNoSuchName) {
  testing_support::NameServer nameServer;
  if (!testing_support::TestNameServerInUse(&nameServer) ||
      nameServer != testing_support::NameServer::kNoSuchName) {
    GTEST_SKIP() << "no name server that answers";
  }
  std::future<int> lookup = std::async(std::launch::async, [] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    const int result = getaddrinfo("nobody.example", nullptr, &hints, &found);
    if (found)
      freeaddrinfo(found);
    return result;
  });
  // The bound only guards against a lookup that never ends; a silent server's ends in EAI_AGAIN.
  ASSERT_EQ(lookup.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(lookup.get(), EAI_NONAME);
}

}  // namespace
}  // namespace e2e
