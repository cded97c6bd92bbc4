// The real server serving 200 clients in a row, inside the test's own network namespace: clients
// that leave while the offer is on its way, right after answering, once media flows, vanish
// without a goodbye, or lose their media until the server's own watchdog reports them gone. What
// the server holds (resident memory, open descriptors, threads) comes back to its level after
// the first client.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/ChurnSession.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/Wait.h"

namespace e2e {
namespace {

using Ending = ChurnSession::Ending;
using Usage = ChurnSession::Usage;

constexpr int kClients = 200;
// What the server may hold above its level after the first client, once the last has gone: a
// leaked peer costs about 30 descriptors, 2 threads and 1 MB, so 200 of them stand far out.
constexpr int kSpareFds = 8;
constexpr int kSpareThreads = 4;
constexpr long kSpareRssKb = 24 * 1024;

std::string Show(const Usage& u) {
  return std::to_string(u.rssKb / 1024) + " MB, " + std::to_string(u.fds) + " fds, " +
         std::to_string(u.threads) + " threads";
}

// The peer of a client that has left is stopped on the server's main thread a moment after the
// agent closes it, and what it held goes as its last references drop: the server's usage is
// looked at until it is within the bound or the time is up.
bool SettlesWithin(const ChurnSession& session, const Usage& bound, Usage* last) {
  bool sampled = true;
  const bool settled = testing_support::WaitUntil(
      [&] {
        sampled = session.Sample(last);
        return !sampled || (last->fds <= bound.fds && last->threads <= bound.threads &&
                            last->rssKb <= bound.rssKb);
      },
      20000, 100);
  return sampled && settled;
}

TEST(ServerChurnTest, TwoHundredClientsComeAndGoAndLeaveNothingBehind) {
  if (!testing_support::InPrivateNetwork())
    GTEST_SKIP() << "no private network namespace (needs root)";
  ChurnSession session;
  std::string error;
  ASSERT_TRUE(session.Start(&error)) << error;

  ASSERT_TRUE(session.RunClient(Ending::kLeaves, &error)) << "client 1: " << error;
  // The level after the first client: its peer is stopped, and the server is as it will be
  // between clients.
  ASSERT_TRUE(session.WaitForStoppedPeers(1, 20000, &error)) << error;
  Usage first;
  ASSERT_TRUE(session.Sample(&first));

  for (int i = 2; i <= kClients; ++i) {
    ASSERT_TRUE(session.RunClient(ChurnSession::MixedEnding(i, /*lost=*/true), &error))
        << "client " << i << ": " << error;
  }

  const Usage bound{first.rssKb + kSpareRssKb, first.fds + kSpareFds,
                    first.threads + kSpareThreads};
  Usage last;
  const bool settled = SettlesWithin(session, bound, &last);
  std::printf("server after the first client: %s; after %d clients: %s\n", Show(first).c_str(),
              kClients, Show(last).c_str());
  EXPECT_TRUE(settled) << "after the first client: " << Show(first) << "; after " << kClients
                       << ": " << Show(last) << "\n"
                       << session.Dump();
  if (HasFailure())
    session.KeepFolder();
}

}  // namespace
}  // namespace e2e
